/*
 * Builds a weighted vocabulary once, then draws any number of texts from it. The constructor
 * splits the word list and gives each position a falling weight; text() then draws a kind for
 * every word, which decides between a number, a price, a time and a vocabulary word. All draws
 * share one generator that runs on from call to call, so a text depends on the seed and on the
 * calls made before it. To repeat a series, start from a new object and ask for the same lengths
 * in the same order.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <cmath>
#include <random>
#include <vector>

namespace tessary::bench {

// Recognised text as screenshots give it: lines of English words of every frequency (a Zipf-like draw
// from a vocabulary of common words, so texts differ yet share their common words), capitals at line
// starts, now and then a number, a price, a time or a sign. Deterministic for a seed.
class RecognisedTextMaker {
public:
    explicit RecognisedTextMaker(unsigned seed)
        : m_random(seed)
    {
        // The order is the ranking: earlier words are drawn more often. Each literal but the last
        // must end in a space, or its last word would join the next one's first. A word listed
        // twice, such as "draft", holds two ranks and their weights add up.
        static const char* const kWords =
            "the of and to in is for on that with you it this be are as at from your by or have not we can "
            "all "
            "an more will new if was one our about has use do but so up out time what which their get there "
            "also how when any page here search home free click view open file edit help show settings "
            "account "
            "email user name password sign login log report data list total date number order item price "
            "invoice payment tax amount due balance paid receipt customer address city state country phone "
            "message reply send inbox draft subject meeting calendar today tomorrow monday tuesday wednesday "
            "thursday friday week month year project task status done pending review approved team design "
            "product release version build error warning failed success connection server database query "
            "request response code function class return value string null true false import export config "
            "terminal command output input window screen display image photo video capture record share copy "
            "paste delete save cancel next previous back close menu tools format insert table chart sales "
            "revenue growth users active weekly daily monthly quarter budget plan goal notes summary agenda "
            "document draft final slide presentation chapter section title description comments like follow "
            "subscribe download upload install update available storage memory network wifi battery privacy "
            "security terms policy contact support about careers blog news store cart checkout shipping "
            "delivery tracking returns discount offer sale coupon membership subscription trial premium "
            "basic "
            "standard enterprise pricing features overview documentation guide tutorial example learn more "
            "started getting quick start welcome hello thanks regards please note important reminder "
            "deadline "
            "schedule event location room floor building office remote hybrid interview candidate position "
            "salary benefits vacation holiday travel flight hotel booking reservation confirmation ticket "
            "seat gate boarding departure arrival weather forecast temperature rain sunny cloudy wind";
        m_words = QString::fromLatin1(kWords).split(QLatin1Char(' '));
        std::vector<double> weights;
        // Rank 1 weighs 1.0 and rank 10 about 0.126; the distribution scales the weights to a sum
        // of 1, so they need not be normalised here.
        for (qsizetype rank = 1; rank <= m_words.size(); ++rank)
            weights.push_back(1.0 / std::pow(double(rank), 0.9));
        m_word = std::discrete_distribution<qsizetype>(weights.begin(), weights.end());
    }

    QString text(int words)
    {
        std::uniform_int_distribution<int> die(0, 99);
        std::uniform_int_distribution<int> lineLength(3, 9);
        QString text;
        // A drawn length of n gives a line of n + 1 words: with 3, three spaces bring the counter
        // to 0, the next word gets a line break and the counter falls to -1, which triggers a new
        // draw. Lines so have 4 to 10 words, the last perhaps fewer.
        int untilLineEnd = lineLength(m_random);
        for (int w = 0; w < words; ++w) {
            if (w > 0)
                text += untilLineEnd-- == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
            if (untilLineEnd < 0)
                untilLineEnd = lineLength(m_random);
            // Out of 100 values, 0 to 3 give a number, 4 and 5 a price, 6 a time and the remaining
            // 93 a word.
            const int kind = die(m_random);
            if (kind < 4) {
                text += QString::number(std::uniform_int_distribution<int>(1, 99999)(m_random));
            } else if (kind < 6) {
                // The cents are padded to two digits: 7 and 5 give $7.05.
                text +=
                    QStringLiteral("$%1.%2")
                        .arg(std::uniform_int_distribution<int>(1, 999)(m_random))
                        .arg(std::uniform_int_distribution<int>(0, 99)(m_random), 2, 10, QLatin1Char('0'));
            } else if (kind < 7) {
                text +=
                    QStringLiteral("%1:%2")
                        .arg(std::uniform_int_distribution<int>(0, 23)(m_random))
                        .arg(std::uniform_int_distribution<int>(0, 59)(m_random), 2, 10, QLatin1Char('0'));
            } else {
                // A copy, so that the capital below does not change the vocabulary. Kinds 7 to 11
                // also get a capital in the middle of a line.
                QString word = m_words[m_word(m_random)];
                if (text.isEmpty() || text.endsWith(QLatin1Char('\n')) || kind < 12)
                    word[0] = word[0].toUpper();
                text += word;
                // 96 and 97 add a comma, 98 a full stop and 99 a colon.
                if (kind > 95)
                    text += QLatin1Char(kind == 99 ? ':' : kind == 98 ? '.' : ',');
            }
        }
        return text;
    }

private:
    std::mt19937 m_random;
    QStringList m_words;
    std::discrete_distribution<qsizetype> m_word;
};

} // namespace tessary::bench
