#include "core/library/search/MatchDetails.h"

#include "platform/sqlite/SqliteConnection.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tessary {
namespace {

const QString kMatchedFunction = QStringLiteral("tessary_matched");
const QString kExcerptFunction = QStringLiteral("tessary_excerpt");

// Tokens in an excerpt.
constexpr int kExcerptTokens = 24;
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
    bool whole = false; // the split reached the text's end
    int column = -1;
    mutable int size = -1; // the index's count of the column's tokens, once read

    // Whether the column holds more than count tokens. The split gives the same tokens the index
    // counted, so it tells when it went past count or reached the end; only otherwise is the index's
    // own count read (one lookup per row).
    bool holdsMoreThan(const Fts5Row& row, qint64 count) const
    {
        if (qint64(tokens.size()) > count)
            return true;
        if (whole)
            return false;
        return exactSize(row) > count;
    }
    int exactSize(const Fts5Row& row) const
    {
        if (whole)
            return int(tokens.size());
        if (size < 0)
            size = row.columnSize(column);
        return size;
    }
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

ColumnTokens tokenize(const Fts5Row& row, int columnIndex, std::string_view text, int lastNeeded)
{
    ColumnTokens column;
    column.column = columnIndex;
    column.whole = true;
    // Sized once for the tokens needed (a token takes at least a byte of the text): excerpts are made
    // for every row of a page, and growing the list step by step was a good part of their work.
    column.tokens.reserve(size_t(std::clamp<qint64>(qint64(lastNeeded) + 2, 1, qint64(text.size()) + 1)));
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
        if (position < lastNeeded)
            return true;
        column.whole = false;
        return false;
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
                     const ColumnTokens& tokens, int from)
{
    const int column = tokens.column;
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
    if (!tokens.holdsMoreThan(row, start + kExcerptTokens - 1))
        start = tokens.exactSize(row) - kExcerptTokens;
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
        // A passage for a match at most `furthest` tokens in ends at most a passage's length beyond it;
        // one token more tells whether the column goes on past that passage.
        ColumnTokens tokens =
            tokenize(row, column, text.value_or(std::string_view()), furthest + kExcerptTokens);
        bool bestHere = false;
        for (const Instance& instance : instances) {
            if (instance.column != column)
                continue;
            if (!tokens.holdsMoreThan(row, qint64(instance.offset) - 1))
                Fts5Row::throwCorrupt();
            const Passage centred = scorePassage(row, instances, seen, tokens, instance.offset);
            if (centred.score > bestScore) {
                bestScore = centred.score;
                bestColumn = column;
                bestStart = centred.start;
                bestHere = true;
            }
            if (tokens.sentenceStarts.empty() || !tokens.holdsMoreThan(row, kExcerptTokens))
                continue;
            // The last sentence start at or before the match.
            const auto after = std::upper_bound(tokens.sentenceStarts.begin() + 1,
                                                tokens.sentenceStarts.end(), instance.offset);
            const int sentence = *(after - 1);
            if (sentence >= instance.offset)
                continue;
            const int score = scorePassage(row, instances, seen, tokens, sentence).score +
                              (sentence == 0 ? kFirstSentenceBonus : kSentenceBonus);
            if (score > bestScore) {
                bestScore = score;
                bestColumn = column;
                bestStart = sentence;
                bestHere = true;
            }
        }
        if (bestHere)
            bestTokens = std::move(tokens);
    }

    const std::optional<std::string_view> text = row.columnText(bestColumn);
    if (!text)
        return SqlValue::null();
    // Without any match the title's start: its count comes from the index.
    if (bestTokens.column != bestColumn) {
        bestTokens = ColumnTokens{};
        bestTokens.column = bestColumn;
    }
    // The excerpt runs from the passage's first token (from the text's start for the first) to its
    // last (to the text's end when that is the column's last or beyond it).
    const int lastToken = bestStart + kExcerptTokens - 1;
    const bool cut = bestTokens.holdsMoreThan(row, qint64(lastToken) + 1);
    const int needed = cut ? lastToken : bestStart > 0 ? bestStart : -1;
    if (needed >= int(bestTokens.tokens.size()))
        bestTokens = tokenize(row, bestColumn, *text, needed);
    const std::vector<Token>& tokens = bestTokens.tokens;

    // What stands for text left out.
    constexpr std::string_view ellipsis = "\u2026";
    std::string out;
    size_t from = 0;
    if (bestStart > 0) {
        out += ellipsis;
        if (size_t(bestStart) < tokens.size())
            from = size_t(tokens[size_t(bestStart)].start);
    }
    if (!cut) {
        out += text->substr(from);
    } else {
        if (size_t(lastToken) >= tokens.size())
            Fts5Row::throwCorrupt();
        out += text->substr(from, size_t(tokens[size_t(lastToken)].end) - from);
        out += ellipsis;
    }
    return SqlValue{SqlValue::Type::Text, 0, 0, QByteArray(out.data(), qsizetype(out.size()))};
}

SqlValue matched(const Fts5Row& row)
{
    qint64 columns = 0;
    const int count = row.instanceCount();
    for (int i = 0; i < count; ++i) {
        const int column = row.instance(i).column;
        if (column >= 0 && column < 63)
            columns |= qint64(1) << column;
    }
    return SqlValue::fromInteger(columns);
}

} // namespace

void registerMatchDetails(SqliteConnection& connection)
{
    if (!connection.hasFts5Function(kMatchedFunction))
        connection.createFts5Function(
            kMatchedFunction, [](const Fts5Row& row, std::span<const SqlValue>) { return matched(row); });
    if (!connection.hasFts5Function(kExcerptFunction))
        connection.createFts5Function(
            kExcerptFunction, [](const Fts5Row& row, std::span<const SqlValue>) { return excerpt(row); });
}

} // namespace tessary
