#include "core/library/search/MatchDetails.h"

#include "platform/sqlite/SqliteConnection.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tessary {
namespace {

const QString kMatchedFunction = QStringLiteral("tessary_matched");
const QString kExcerptFunction = QStringLiteral("tessary_excerpt");

// Tokens in an excerpt, and what stands for text left out.
constexpr int kExcerptTokens = 24;
constexpr std::string_view kEllipsis = "\u2026";
// A passage that starts a sentence scores this much more (the text's first sentence a little more).
constexpr int kSentenceBonus = 100;
constexpr int kFirstSentenceBonus = 120;
// A passage scores this for each phrase it holds, and one more for each further match of a phrase.
constexpr int kNewPhraseScore = 1000;
constexpr int kRepeatedPhraseScore = 1;

using Instance = Fts5Row::Instance;

struct Token {
    int start;
    int end;
};

// One column's tokens from its start, as far as they were needed, and the tokens that start a
// sentence among them: the first, and each one after white space that follows a full stop or colon.
struct ColumnTokens {
    std::vector<Token> tokens;
    std::vector<int> sentenceStarts;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

ColumnTokens tokenize(const Fts5Row& row, std::string_view text, int lastNeeded)
{
    ColumnTokens column;
    row.tokenize(text, [&](int start, int end) {
        const int position = int(column.tokens.size());
        if (position == 0) {
            column.sentenceStarts.push_back(0);
        } else {
            int before = start - 1;
            while (before >= 0 && isSpace(text[size_t(before)]))
                --before;
            if (before != start - 1 && before >= 0 &&
                (text[size_t(before)] == '.' || text[size_t(before)] == ':'))
                column.sentenceStarts.push_back(position);
        }
        column.tokens.push_back(Token{start, end});
        return position < lastNeeded;
    });
    return column;
}

// A passage of the excerpt's length from token `from` of a column: its score, and where a passage
// that centres the matches it holds starts within the column.
struct Passage {
    int score = 0;
    int start = 0;
};

Passage scorePassage(const Fts5Row& row, const std::vector<Instance>& instances, std::vector<char>& seen,
                     int column, int from, int columnSize)
{
    std::fill(seen.begin(), seen.end(), 0);
    const qint64 end = qint64(from) + kExcerptTokens;
    Passage passage;
    int first = -1;
    int last = 0;
    for (const Instance& instance : instances) {
        if (instance.column != column || instance.offset < from || instance.offset >= end)
            continue;
        passage.score += seen[size_t(instance.phrase)] ? kRepeatedPhraseScore : kNewPhraseScore;
        seen[size_t(instance.phrase)] = 1;
        if (first < 0)
            first = instance.offset;
        last = instance.offset + row.phraseSize(instance.phrase);
    }
    qint64 start = first - (kExcerptTokens - (last - first)) / 2;
    if (start + kExcerptTokens > columnSize)
        start = columnSize - kExcerptTokens;
    passage.start = int(std::max<qint64>(start, 0));
    return passage;
}

SqlValue excerpt(const Fts5Row& row)
{
    const int count = row.instanceCount();
    std::vector<Instance> instances;
    instances.reserve(size_t(count));
    int phrases = 0;
    for (int i = 0; i < count; ++i) {
        instances.push_back(row.instance(i));
        phrases = std::max(phrases, instances.back().phrase + 1);
    }
    std::vector<char> seen(static_cast<size_t>(phrases));

    // The best passage: for each match, column by column, the passage centred on it, then the one from
    // the start of its sentence (with a bonus); a later one wins only with a higher score than every
    // earlier one. Without any match, the title's start.
    int bestColumn = 0;
    int bestStart = 0;
    int bestScore = 0;
    int bestColumnSize = -1;
    ColumnTokens bestTokens; // of the best passage's column, when it was split for its matches
    const int columns = row.columnCount();
    for (int column = 0; column < columns; ++column) {
        int furthest = -1;
        for (const Instance& instance : instances) {
            if (instance.column == column)
                furthest = std::max(furthest, instance.offset);
        }
        if (furthest < 0)
            continue;
        const std::optional<std::string_view> text = row.columnText(column);
        const int columnSize = row.columnSize(column);
        // A passage for a match at most `furthest` tokens in ends at most a passage's length beyond it.
        ColumnTokens tokens = tokenize(row, text.value_or(std::string_view()), furthest + kExcerptTokens - 1);
        bool bestHere = false;
        for (const Instance& instance : instances) {
            if (instance.column != column)
                continue;
            if (instance.offset > columnSize)
                Fts5Row::throwCorrupt();
            const Passage centred = scorePassage(row, instances, seen, column, instance.offset, columnSize);
            if (centred.score > bestScore) {
                bestScore = centred.score;
                bestColumn = column;
                bestStart = centred.start;
                bestColumnSize = columnSize;
                bestHere = true;
            }
            if (tokens.sentenceStarts.empty() || columnSize <= kExcerptTokens)
                continue;
            // The last sentence start at or before the match.
            const auto after = std::upper_bound(tokens.sentenceStarts.begin() + 1,
                                                tokens.sentenceStarts.end(), instance.offset);
            const int sentence = *(after - 1);
            if (sentence >= instance.offset)
                continue;
            const int score = scorePassage(row, instances, seen, column, sentence, columnSize).score +
                              (sentence == 0 ? kFirstSentenceBonus : kSentenceBonus);
            if (score > bestScore) {
                bestScore = score;
                bestColumn = column;
                bestStart = sentence;
                bestColumnSize = columnSize;
                bestHere = true;
            }
        }
        if (bestHere)
            bestTokens = std::move(tokens);
    }

    const std::optional<std::string_view> text = row.columnText(bestColumn);
    if (!text)
        return SqlValue::null();
    if (bestColumnSize <= 0)
        bestColumnSize = row.columnSize(bestColumn);
    // The excerpt runs from the passage's first token (from the text's start for the first) to its
    // last (to the text's end when that is the column's last or beyond it).
    const int lastToken = bestStart + kExcerptTokens - 1;
    const bool cut = lastToken < bestColumnSize - 1;
    const int needed = cut ? lastToken : bestStart > 0 ? bestStart : -1;
    if (needed >= int(bestTokens.tokens.size()))
        bestTokens = tokenize(row, *text, needed);
    const std::vector<Token>& tokens = bestTokens.tokens;

    std::string out;
    size_t from = 0;
    if (bestStart > 0) {
        out += kEllipsis;
        if (size_t(bestStart) < tokens.size())
            from = size_t(tokens[size_t(bestStart)].start);
    }
    if (!cut) {
        out += text->substr(from);
    } else {
        if (size_t(lastToken) >= tokens.size())
            Fts5Row::throwCorrupt();
        out += text->substr(from, size_t(tokens[size_t(lastToken)].end) - from);
        out += kEllipsis;
    }
    return SqlValue{SqlValue::Type::Text, 0, 0, QByteArray(out.data(), qsizetype(out.size()))};
}

SqlValue matched(const Fts5Row& row, std::span<const SqlValue> arguments)
{
    const qint64 column = arguments.empty() ? -1 : arguments[0].integer;
    const int count = row.instanceCount();
    for (int i = 0; i < count; ++i) {
        if (row.instance(i).column == column)
            return SqlValue::fromInteger(1);
    }
    return SqlValue::fromInteger(0);
}

} // namespace

void registerMatchDetails(SqliteConnection& connection)
{
    if (!connection.hasFts5Function(kMatchedFunction))
        connection.createFts5Function(kMatchedFunction, matched);
    if (!connection.hasFts5Function(kExcerptFunction))
        connection.createFts5Function(
            kExcerptFunction, [](const Fts5Row& row, std::span<const SqlValue>) { return excerpt(row); });
}

} // namespace tessary
