/*
 * Holds FoldedTermFinder to memmem: both search the same text for the same term, and the offsets
 * they report must agree, with -1 for no match. A table of hand-written cases covers the edges,
 * then seeded random texts cover mixtures of lengths and bytes. The finder gets a heap copy of
 * exactly the text's length, while memmem searches the string itself.
 */
#include "core/library/search/FoldedTermFinder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

using namespace tessary;

namespace {

// The text in a heap block of exactly its size, so that a read past its end is caught.
struct ExactText {
    // An empty text still gets a block, of zero length, so begin and end are one non-null pointer
    // and memcpy copies nothing.
    explicit ExactText(const std::string& text)
        : bytes(std::make_unique<char[]>(text.size()))
        , size(text.size())
    {
        std::memcpy(bytes.get(), text.data(), text.size());
    }
    std::unique_ptr<char[]> bytes;
    size_t size;
};

ptrdiff_t memmemPlace(const std::string& text, const std::string& term)
{
    const void* found = ::memmem(text.data(), text.size(), term.data(), term.size());
    return found ? static_cast<const char*>(found) - text.data() : -1;
}

// The finder tells a miss by returning end, not null, so that is turned into the -1 of
// memmemPlace.
ptrdiff_t finderPlace(const std::string& text, const std::string& term)
{
    const ExactText exact(text);
    const FoldedTermFinder finder(QByteArray::fromStdString(term));
    const char* end = exact.bytes.get() + exact.size;
    const char* found = finder.find(exact.bytes.get(), end);
    return found == end ? -1 : found - exact.bytes.get();
}

} // namespace

TEST(FoldedTermFinderTest, FindsTheFirstPlaceAsMemmemDoes)
{
    const std::string filler(70, 'x');
    struct Case {
        const char* name;
        std::string text, term;
    };
    // The filler holds no byte of the terms, so its 70 bytes can't begin a match. In the fourth
    // case a finder content with the first and last byte would answer 70, where abc really begins
    // at 143.
    const Case cases[] = {
        {"at the start", "abcdef" + filler, "abc"},
        {"at the very end", filler + "abc", "abc"},
        {"ending one byte short of the end", filler + "ab", "abc"},
        {"the first and last byte agree elsewhere first", filler + "aXc" + filler + "abc", "abc"},
        {"only first and last byte agree", filler + "aXc" + filler, "abc"},
        {"one byte", filler + "q" + filler, "q"},
        {"two bytes at the end", filler + "qz", "qz"},
        {"longer than a step", filler + std::string(40, 'k') + "m" + filler, std::string(40, 'k') + "m"},
        {"the term as long as the text", "abcdef", "abcdef"},
        {"the term longer than the text", "abc", "abcd"},
        {"empty text", "", "abc"},
        {"bytes of multi-byte codes", filler + "\xC3\xA9t\xC3\xA9" + filler, "\xA9t\xC3"},
        {"a 0 byte between two halves", filler + "ab" + std::string(1, '\0') + "cd" + filler, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(finderPlace(c.text, c.term), memmemPlace(c.text, c.term));
    }
}

TEST(FoldedTermFinderTest, AgreesWithMemmemOnRandomTextsOfEveryLength)
{
    // Few distinct bytes, so that terms are found often and first and last bytes agree more often still.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 3);
    const auto randomBytes = [&](size_t length) {
        std::string bytes(length, '\0');
        // The literal is indexed byte by byte, so its third byte, 0, is drawn like the others and
        // doesn't end anything.
        for (char& b : bytes)
            b = "ab\0\xC3"[byte(random)];
        return bytes;
    };
    int found = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::string text = randomBytes(std::uniform_int_distribution<size_t>(0, 140)(random));
        // Terms are never empty. One longer than its text can't be cut from it and stays as drawn.
        std::string term = randomBytes(std::uniform_int_distribution<size_t>(1, 9)(random));
        // Half the terms are cut from the text itself.
        if (round % 2 == 0 && text.size() >= term.size())
            term = text.substr(std::uniform_int_distribution<size_t>(0, text.size() - term.size())(random),
                               term.size());
        const ptrdiff_t expected = memmemPlace(text, term);
        ASSERT_EQ(finderPlace(text, term), expected) << "round " << round;
        found += expected >= 0;
    }
    // Guards the test itself: with far fewer hits it would mostly compare misses with misses.
    EXPECT_GT(found, 1500);
}
