/*
 * Checks the JSON text that describes a recording session: which keys are written, what reads back
 * as an equal session and what is refused. plainSession() is the valid starting point; objectOf()
 * turns a session into a JSON object that a test can alter, and read() passes the altered object
 * through the real reader. The last test covers the file names derived from the id.
 */
#include "core/recording/RecordingSession.h"

#include "support/QtPrinting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessary;

namespace {

// The letters matter: the last test lowers their case and expects the upper case form back.
const QString kID = QStringLiteral("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
const QString kRevision = QStringLiteral("FEDCBA98-7654-4321-8FED-CBA987654321");

// The path holds a blank so that the URL encoding is exercised, and the quarter second is exact in
// binary, so the time can be compared for equality after a round trip.
RecordingSession plainSession()
{
    return RecordingSession{
        .id = kID,
        .revisionID = kRevision,
        .createdAt = Timestamp::fromReferenceSeconds(700000000.25),
        .systemAudio = true,
        .microphone = false,
        .interruption = std::nullopt,
        .url = QUrl::fromLocalFile(QStringLiteral("/home/user/My Library/Staging/") + kID +
                                   QStringLiteral(".mp4")),
        .webpage = std::nullopt,
    };
}

QJsonObject objectOf(const RecordingSession& session)
{
    return QJsonDocument::fromJson(session.toJsonText()).object();
}

std::optional<RecordingSession> read(const QJsonObject& object)
{
    return RecordingSession::fromJsonText(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

TEST(RecordingSession, anUnsavedRecordingWritesExactlySixKeysAndReadsBack)
{
    const RecordingSession session = plainSession();
    const QJsonObject object = objectOf(session);
    // QJsonObject returns its keys sorted, so this list is alphabetical and says nothing about the
    // order in the text.
    EXPECT_EQ(object.keys(),
              (QStringList{"createdAt", "id", "microphone", "revisionID", "systemAudio", "url"}));
    EXPECT_EQ(object.value("id").toString(), kID);
    EXPECT_EQ(object.value("revisionID").toString(), kRevision);
    EXPECT_EQ(object.value("createdAt").toDouble(), 700000000.25);
    EXPECT_EQ(object.value("systemAudio"), QJsonValue(true));
    EXPECT_EQ(object.value("microphone"), QJsonValue(false));
    // A blank in the library's path is percent-encoded, and the text reads back as the same file.
    EXPECT_EQ(object.value("url").toString(),
              QStringLiteral("file:///home/user/My%20Library/Staging/") + kID + QStringLiteral(".mp4"));
    const std::optional<RecordingSession> back = RecordingSession::fromJsonText(session.toJsonText());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, session);
    EXPECT_EQ(back->url.toLocalFile(), QStringLiteral("/home/user/My Library/Staging/") + kID + ".mp4");

    // Null optionals and keys the reader does not know change nothing.
    QJsonObject withNulls = object;
    withNulls.insert("interruption", QJsonValue::Null);
    withNulls.insert("webpage", QJsonValue::Null);
    withNulls.insert("addedLater", 42);
    // An empty optional never equals a session, so this also fails if the text is refused.
    EXPECT_EQ(read(withNulls), session);
}

TEST(RecordingSession, theInterruptionAndTheWebPageAreWrittenOnlyWhenPresent)
{
    RecordingSession session = plainSession();
    session.interruption = QStringLiteral("The display was disconnected.");
    session.webpage =
        WebpageCaptureRequest{kRevision, QStringLiteral("A page"), QStringLiteral("https://example.org/a"),
                              Timestamp::fromReferenceSeconds(5)};
    const QJsonObject object = objectOf(session);
    EXPECT_EQ(object.value("interruption").toString(), *session.interruption);
    const QJsonObject page = object.value("webpage").toObject();
    EXPECT_EQ(page.keys(), (QStringList{"createdAt", "id", "title", "url"}));
    // The page's own time is counted from 2001 as well, like the session's.
    EXPECT_EQ(page.value("createdAt").toDouble(), 5);
    EXPECT_EQ(read(object), session);

    QJsonObject untitled = object;
    QJsonObject pageWithoutTitle = page;
    pageWithoutTitle.remove("title");
    untitled.insert("webpage", pageWithoutTitle);
    // A page without its title makes the whole session unreadable; it is not read as a session
    // without a page.
    EXPECT_FALSE(read(untitled));
}

TEST(RecordingSession, aJournalMissingARequiredKeyOrHoldingAWrongValueCannotBeRead)
{
    const QJsonObject good = objectOf(plainSession());
    // If the unaltered object were refused, every refusal below would pass without proving
    // anything.
    ASSERT_TRUE(read(good));
    // Undefined stands for taking the key out. Each case changes one key of a good object, so that
    // key alone explains the refusal. A null is accepted for the optional keys but not for
    // microphone, the number 1 is not taken for true, and a raw blank in a URL is refused where
    // %20 is accepted.
    const std::vector<std::pair<QString, QJsonValue>> cases = {
        {"id", QJsonValue::Undefined},
        {"revisionID", QJsonValue::Undefined},
        {"createdAt", QJsonValue::Undefined},
        {"systemAudio", QJsonValue::Undefined},
        {"microphone", QJsonValue::Undefined},
        {"url", QJsonValue::Undefined},
        {"id", "not-a-uuid"},
        {"createdAt", "yesterday"},
        {"systemAudio", 1},
        {"microphone", QJsonValue::Null},
        {"interruption", 7},
        {"url", "file:///a b"},
        {"url", ""},
        {"webpage", "https://example.org"},
    };
    for (const auto& [key, value] : cases) {
        QJsonObject changed = good;
        if (value.isUndefined())
            changed.remove(key);
        else
            changed.insert(key, value);
        EXPECT_FALSE(read(changed)) << key.toStdString() << " = "
                                    << QJsonDocument(changed).toJson().toStdString();
    }
    // Text that breaks off in the middle, and valid JSON whose top level is not an object.
    EXPECT_FALSE(RecordingSession::fromJsonText("{\"id\":"));
    EXPECT_FALSE(RecordingSession::fromJsonText("[]"));
}

TEST(RecordingSession, datesCountFrom2001AndEveryFileIsNamedByTheUpperCaseID)
{
    RecordingSession session = plainSession();
    QJsonObject object = objectOf(session);
    // Zero is a valid time, the very start of 2001, and must not be mistaken for a missing value.
    object.insert("createdAt", 0);
    object.insert("id", kID.toLower());
    const std::optional<RecordingSession> back = read(object);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->createdAt.unixSeconds, 978307200.0);
    // The reader restores the upper case, so the names below come out the same whichever case the
    // text used.
    EXPECT_EQ(back->id, kID);
    EXPECT_EQ(back->relativePath(), "Recordings/" + kID + ".mp4");
    EXPECT_EQ(back->posterPath(), "Posters/" + kID + ".png");
    EXPECT_EQ(RecordingSession::journalName(back->id), kID + ".recording.json");
    EXPECT_EQ(RecordingSession::stagedMovieName(back->id), kID + ".mp4");
}

} // namespace
