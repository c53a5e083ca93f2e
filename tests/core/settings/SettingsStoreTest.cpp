/*
 * Drives a SettingsStore against a real JSON file in a temporary folder and compares what the
 * store answers with what the file holds. Most tests assign through the setters, call flush() so
 * that the file catches up with memory, then parse the file with Qt alone and compare it with an
 * object built by hand. The constructor is where an unreadable file is moved aside, so those tests
 * put the bad file in place first and pass a ManualClock, which fixes the time stamp in the new
 * name. Failed writes are provoked by a folder in the file's place, and the last tests cover file
 * size, concurrent readers and the default path.
 */
#include "core/settings/SettingsStore.h"

#include "core/common/AtomicFile.h"
#include "platform/common/Error.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tessary;

namespace {

// A file that does not open is recorded as a failure, but the test goes on with an empty array,
// since an ASSERT cannot be used in a function that returns a value.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Parses with QJsonDocument rather than a second store, so a mistake shared by the store's reader
// and writer cannot cancel itself out. Anything but an object fails the test and comes back as an
// empty object.
QJsonObject fileObject(const QString& path)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(readAll(path), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_TRUE(document.isObject());
    return document.object();
}

// A failed ASSERT leaves just this helper, not the calling test. The QFile closes on return, so
// the bytes have left its buffer before a store opens the path.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

// Identifies the file behind a path, so that two calls tell whether it was replaced or written in
// place.
ino_t inode(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    return status.st_ino;
}

// One stored JSON value (or none) and what each reader makes of it.
struct ReadingCase {
    // Serves as both the JSON key and the trace label, so it has to be unique: all rows share one
    // object, where a repeated key would hide a row.
    const char* name;
    const char* json; // nullptr: the key is missing
    bool boolValue;   // read with the default true
    // False for a stored JSON false alone. The "zero" and "textNo" rows read as false through
    // boolValue, yet stay true here.
    bool boolOrTrue;
    // Fractions are cut towards zero (2.75 gives 2, -2.75 gives -2), 1e300 stops at kMax, and text
    // gives its leading number or 0.
    qint64 integerValue; // read with the default 7
    // Set just for a JSON number that is whole and fits: 20.0 gives 20, while 2.75, 1e300, true
    // and the text "20" give nothing.
    std::optional<qint64> exactInteger;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it reads as 9007199254740992
    // here although both integer readers keep it exactly.
    double doubleValue;    // read with the default 1.5
    QString stringValue;   // read with the default "default"
    // A list is taken when all its elements are strings. One number among them brings back the
    // default, while an empty list counts as a stored value and stays empty.
    QStringList listValue; // read with the default ["default"]
};

// The table and the calls share these defaults, so a row naming one of them says that the reader
// fell back.
const QString kDefaultText = QStringLiteral("default");
const QStringList kDefaultList{QStringLiteral("default")};
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Booleans and numbers fall back to the default when the key is missing; a stored value of the
// wrong type converts to false or 0 instead. Strings and lists fall back in both cases. The
// defaults true, 7 and 1.5 differ from those converted values, so the two outcomes cannot be
// confused. Text can disagree between readers: "0.5" is 0.5 as a double but false as a Boolean.
const ReadingCase kReadingCases[] = {
    {"missing", nullptr, true, true, 7, std::nullopt, 1.5, kDefaultText, kDefaultList},
    {"true", "true", true, true, 1, std::nullopt, 1, kDefaultText, kDefaultList},
    {"false", "false", false, false, 0, std::nullopt, 0, kDefaultText, kDefaultList},
    {"zero", "0", false, true, 0, 0, 0, kDefaultText, kDefaultList},
    {"integer", "42", true, true, 42, 42, 42, kDefaultText, kDefaultList},
    {"negativeInteger", "-3", true, true, -3, -3, -3, kDefaultText, kDefaultList},
    {"beyondDoublePrecision", "9007199254740993", true, true, 9007199254740993, 9007199254740993,
     9007199254740992.0, kDefaultText, kDefaultList},
    {"wholeDouble", "20.0", true, true, 20, 20, 20, kDefaultText, kDefaultList},
    {"fraction", "2.75", true, true, 2, std::nullopt, 2.75, kDefaultText, kDefaultList},
    {"negativeFraction", "-2.75", true, true, -2, std::nullopt, -2.75, kDefaultText, kDefaultList},
    {"huge", "1e300", true, true, kMax, std::nullopt, 1e300, kDefaultText, kDefaultList},
    {"textYes", "\"YES\"", true, true, 0, std::nullopt, 0, "YES", kDefaultList},
    {"textTrue", "\"true\"", true, true, 0, std::nullopt, 0, "true", kDefaultList},
    {"textNo", "\"no\"", false, true, 0, std::nullopt, 0, "no", kDefaultList},
    {"textDigits", "\"20\"", true, true, 20, std::nullopt, 20, "20", kDefaultList},
    {"textLeadingNumber", "\"  -12abc\"", true, true, -12, std::nullopt, -12, "  -12abc", kDefaultList},
    {"textZeroPointFive", "\"0.5\"", false, true, 0, std::nullopt, 0.5, "0.5", kDefaultList},
    {"textEmpty", "\"\"", false, true, 0, std::nullopt, 0, "", kDefaultList},
    {"null", "null", false, true, 0, std::nullopt, 0, kDefaultText, kDefaultList},
    {"textList", "[\"a\", \"b\"]", false, true, 0, std::nullopt, 0, kDefaultText, {"a", "b"}},
    {"emptyList", "[]", false, true, 0, std::nullopt, 0, kDefaultText, {}},
    {"mixedList", "[\"a\", 1]", false, true, 0, std::nullopt, 0, kDefaultText, kDefaultList},
    {"object", "{\"a\": 1}", false, true, 0, std::nullopt, 0, kDefaultText, kDefaultList},
};

} // namespace

TEST(SettingsStore, ReadsEachStoredTypeByTheReadingRules)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("defaults.json");
    // Assembled as text rather than through QJsonObject, so that spellings such as 20.0 and 1e300
    // reach the store's parser as the table gives them.
    QByteArray json = "{";
    for (const ReadingCase& row : kReadingCases) {
        if (!row.json)
            continue;
        // The size is 1 while just the opening brace is there, so the comma goes between members
        // and not before the first.
        if (json.size() > 1)
            json += ",\n";
        json += QByteArray("\"") + row.name + "\": " + row.json;
    }
    json += "}";
    writeFile(path, json);

    const SettingsStore store(path);
    // Stops here if the file was rejected, since every row with a value would then fail as missing
    // and bury the cause.
    ASSERT_FALSE(store.damagedFilePath());
    for (const ReadingCase& row : kReadingCases) {
        SCOPED_TRACE(row.name);
        const QString key = QString::fromLatin1(row.name);
        // A stored null counts as present, both for contains() and for value().
        EXPECT_EQ(store.contains(key), row.json != nullptr);
        EXPECT_EQ(store.value(key).has_value(), row.json != nullptr);
        EXPECT_EQ(store.boolValue(key, true), row.boolValue);
        EXPECT_EQ(store.boolOrTrue(key), row.boolOrTrue);
        EXPECT_EQ(store.integerValue(key, 7), row.integerValue);
        EXPECT_EQ(store.exactInteger(key), row.exactInteger);
        EXPECT_EQ(store.doubleValue(key, 1.5), row.doubleValue);
        EXPECT_EQ(store.stringValue(key, kDefaultText), row.stringValue);
        EXPECT_EQ(store.stringListValue(key, kDefaultList), row.listValue);
    }
    EXPECT_EQ(store.value(QStringLiteral("object")), QJsonValue(QJsonObject{{"a", 1}}));
    // The table reads with a default of true, so this shows that a missing key follows the default
    // rather than being true by itself.
    EXPECT_FALSE(store.boolValue(QStringLiteral("missing"), false));
}

TEST(SettingsStore, EveryChangeReachesTheFileWhole)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("defaults.json");
    SettingsStore store(path);
    EXPECT_FALSE(QFile::exists(path)) << "nothing is written before the first assignment";

    QJsonObject expected;
    // Compares the whole object after each step, not just the key that changed, so an assignment
    // that drops an earlier key is caught. Both store and expected are captured by reference and
    // have to be changed together before each call.
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        store.flush();
        EXPECT_EQ(fileObject(path), expected);
        // Hidden files are listed too, so a temporary file left behind by a write would show up
        // beside defaults.json.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"defaults.json"});
    };

    store.setBool("keepPreviousEdits", false);
    expected.insert("keepPreviousEdits", false);
    check("bool");
    // 2^53 + 1 again: passing through a double anywhere on the way to the file would turn the last
    // digit from 3 into 2.
    store.setInteger("trashRetentionDays", 9007199254740993);
    expected.insert("trashRetentionDays", qint64{9007199254740993});
    check("integer");
    store.setDouble("ratio", 0.25);
    expected.insert("ratio", 0.25);
    check("double");
    store.setString("aiMode", "Analyze manually");
    expected.insert("aiMode", "Analyze manually");
    check("string");
    store.setStringList("recent", {"one", "two"});
    expected.insert("recent", QJsonArray{"one", "two"});
    check("string list");
    const QJsonObject record{{"name", "Local"}, {"limits", QJsonArray{1, 2}}};
    store.setValue("aiConnections", record);
    expected.insert("aiConnections", record);
    check("raw value");
    store.remove("ratio");
    expected.remove("ratio");
    check("removal");

    // A change replaces the file rather than writing into it.
    const ino_t before = inode(path);
    store.setString("aiMode", "Analyze");
    expected.insert("aiMode", "Analyze");
    check("replaced");
    // The new file has to exist before it takes the old one's place, so the two cannot share an
    // inode number. Equal numbers would mean the old file was overwritten, where an interruption
    // could leave half of it.
    EXPECT_NE(inode(path), before);
    // Puts back the text that the second store is expected to read below.
    store.setString("aiMode", "Analyze manually");
    expected.insert("aiMode", "Analyze manually");
    check("replaced again");

    // A second store reads back exactly what the first wrote, 64-bit integers included.
    const SettingsStore reread(path);
    // The defaults here and in the next line differ from the stored values, so a lost key cannot
    // pass for a correct read.
    EXPECT_FALSE(reread.boolValue("keepPreviousEdits", true));
    EXPECT_EQ(reread.integerValue("trashRetentionDays", 0), 9007199254740993);
    EXPECT_EQ(reread.stringValue("aiMode"), "Analyze manually");
    EXPECT_EQ(reread.stringListValue("recent"), (QStringList{"one", "two"}));
    EXPECT_EQ(reread.value("aiConnections"), QJsonValue(record));
    EXPECT_FALSE(reread.contains("ratio"));
}

TEST(SettingsStore, NonFiniteNumberReadsBackAsStored)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("defaults.json");
    SettingsStore store(path);
    store.setDouble("ratio", std::numeric_limits<double>::infinity());
    // Memory holds at once what the file will hold, whatever JSON makes of the value.
    const std::optional<QJsonValue> held = store.value("ratio");
    // The value was taken from memory before this flush, so it cannot owe its form to the write.
    // JSON has no infinity; both sides hold null.
    store.flush();
    EXPECT_EQ(held, fileObject(path).value("ratio"));
    EXPECT_EQ(held, QJsonValue(QJsonValue::Null));
}

// Neither "config" nor "Tessary" exists at the start. Constructing the store and reading from it
// have to work without them, and the write makes both levels.
TEST(SettingsStore, CreatesMissingFolders)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("config/Tessary/defaults.json");
    SettingsStore store(path);
    EXPECT_FALSE(store.contains("showSamples"));
    store.setBool("showSamples", true);
    store.flush();
    EXPECT_EQ(fileObject(path), (QJsonObject{{"showSamples", true}}));
}

TEST(SettingsStore, DamagedFileIsSetAsideAndTheStoreStartsEmpty)
{
    // In turn: an object cut short, valid JSON whose top level is an array, an empty file, a bare
    // string, and bytes that are not UTF-8. Parsing without an error is therefore not enough; the
    // top level has to be an object.
    const QByteArray damagedContents[] = {"{\"showSamples\": true,", "[true]", "", "\"text\"", "\xff\xfe{}"};
    for (const QByteArray& content : damagedContents) {
        SCOPED_TRACE(content.toStdString());
        test::TemporaryFolder folder;
        const QString path = folder.file("defaults.json");
        writeFile(path, content);
        const ManualClock clock(Timestamp::fromUnixSeconds(1'700'000'000)); // 2023-11-14 22:13:20 UTC

        SettingsStore store(path, clock);
        // The file's full name, then ".damaged-" and the clock's time in UTC as year, month and
        // day, a hyphen, and the time of day.
        const QString aside = folder.file("defaults.json.damaged-20231114-221320");
        EXPECT_EQ(store.damagedFilePath(), aside);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(readAll(aside), content);
        EXPECT_FALSE(store.contains("showSamples"));
        EXPECT_FALSE(store.boolValue("showSamples", false));

        // The next write has to start a fresh file holding just this key. Reading the old one
        // again afterwards shows that the write left it alone.
        store.setInteger("trashRetentionDays", 30);
        store.flush();
        EXPECT_EQ(fileObject(path), (QJsonObject{{"trashRetentionDays", 30}}));
        EXPECT_EQ(readAll(aside), content);
    }
}

// With the clock fixed, all three files want the same name. The plain name and "-2" are taken, so
// the store has to count on to "-3".
TEST(SettingsStore, SettingAsideNeverOverwritesAnEarlierDamagedFile)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("defaults.json");
    const ManualClock clock(Timestamp::fromUnixSeconds(1'700'000'000));
    const QString first = folder.file("defaults.json.damaged-20231114-221320");
    writeFile(first, "first");
    writeFile(folder.file("defaults.json.damaged-20231114-221320-2"), "second");
    writeFile(path, "third");

    const SettingsStore store(path, clock);
    EXPECT_EQ(store.damagedFilePath(), folder.file("defaults.json.damaged-20231114-221320-3"));
    EXPECT_EQ(readAll(first), "first");
    EXPECT_EQ(readAll(folder.file("defaults.json.damaged-20231114-221320-2")), "second");
    EXPECT_EQ(readAll(folder.file("defaults.json.damaged-20231114-221320-3")), "third");
}

TEST(SettingsStore, FailedWriteIsReportedAndKeepsWhatTheFileHolds)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("defaults.json");
    SettingsStore store(path);
    // Gives the store a written state to return to. The spy is attached after the flush, so it
    // counts the failures alone.
    store.setBool("showSamples", true);
    store.flush();
    QSignalSpy failed(&store, &SettingsStore::writeFailed);

    // A folder in the file's place makes the rename fail whoever runs the test.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + "/occupied"));
    store.setBool("showSamples", false);
    store.setString("aiMode", "Analyze manually");
    EXPECT_FALSE(store.boolValue("showSamples", true)) << "memory holds an assignment before its write";
    store.flush();
    ASSERT_EQ(failed.count(), 1);
    // Both assignments fail in one write and are announced together. The keys come sorted, not in
    // the order they were assigned.
    EXPECT_EQ(failed.at(0).at(0).toStringList(), (QStringList{"aiMode", "showSamples"}));
    EXPECT_FALSE(failed.at(0).at(1).toString().isEmpty());
    // Memory goes back to what was last written: showSamples is true again, and aiMode, which
    // never reached the file, is gone. The default of false shows that the true is really stored.
    EXPECT_TRUE(store.boolValue("showSamples", false));
    EXPECT_FALSE(store.contains("aiMode"));
    // The folder at the path is not listed, because the filter takes files alone, so an empty list
    // means the failed write removed its temporary file.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});

    // A caller that waits for its write is told by an exception, and nothing is announced for it.
    EXPECT_THROW(store.commit("aiMode", QJsonValue("Analyze manually")), SystemError);
    EXPECT_FALSE(store.contains("aiMode"));
    EXPECT_EQ(failed.count(), 1);

    // With the obstacle gone, the same commit succeeds. The file is built from all that memory
    // holds, so showSamples returns although the file that held it was deleted.
    ASSERT_TRUE(QDir(path).removeRecursively());
    store.commit("aiMode", QJsonValue("Analyze manually"));
    EXPECT_EQ(fileObject(path), (QJsonObject{{"showSamples", true}, {"aiMode", "Analyze manually"}}));
    EXPECT_EQ(failed.count(), 1);
}

TEST(SettingsStore, FileThatCannotBeReadIsSetAsideUntouched)
{
    // Each puts something in the file's place and answers whether it is still there, unchanged, at a path.
    using Check = std::function<bool(const QString&)>;
    // Each entry pairs a label with a function that fills the path and hands back the matching
    // check. The check takes its path as an argument because it is run on the new name, after the
    // store has moved the entry.
    const std::vector<std::pair<const char*, std::function<Check(const QString&)>>> cases{
        {"longer than any settings file",
         [](const QString& path) -> Check {
             // Sparse: a valid object followed by spaces, so only its length is wrong.
             writeFile(path, "{\"showSamples\": true}");
             EXPECT_TRUE(QFile::resize(path, 64 * 1024 * 1024 + 1));
             return [](const QString& at) { return QFileInfo(at).size() == 64 * 1024 * 1024 + 1; };
         }},
        {"a folder",
         [](const QString& path) -> Check {
             // The path itself becomes a folder. The file inside shows later that the folder was
             // moved with its contents.
             EXPECT_TRUE(QDir().mkpath(path));
             writeFile(path + "/inside", "kept");
             return [](const QString& at) { return readAll(at + "/inside") == "kept"; };
         }},
        {"a named pipe",
         [](const QString& path) -> Check {
             // Opening a pipe for reading normally blocks until a writer comes, so a store that
             // simply opened the path would hang the test. The check uses lstat for the same
             // reason: it looks at the entry without opening it.
             EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
             return [](const QString& at) {
                 struct stat info {};
                 return lstat(QFile::encodeName(at).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
             };
         }},
        {"a link to a device",
         [](const QString& path) -> Check {
             // Reading /dev/zero never reaches an end, so the store must not read through the
             // link. Comparing the target shows that the link itself was moved.
             EXPECT_TRUE(QFile::link("/dev/zero", path));
             return [](const QString& at) { return QFileInfo(at).symLinkTarget() == "/dev/zero"; };
         }},
        {"not JSON",
         [](const QString& path) -> Check {
             writeFile(path, "{\"showSamples\": true,");
             return [](const QString& at) { return readAll(at) == "{\"showSamples\": true,"; };
         }},
    };
    for (const auto& [name, place] : cases) {
        SCOPED_TRACE(name);
        test::TemporaryFolder folder;
        const QString path = folder.file("defaults.json");
        const Check unchanged = place(path);
        const ManualClock clock(Timestamp::fromUnixSeconds(1'700'000'000)); // 2023-11-14 22:13:20 UTC

        SettingsStore store(path, clock);
        const QString aside = folder.file("defaults.json.damaged-20231114-221320");
        EXPECT_EQ(store.damagedFilePath(), aside);
        EXPECT_TRUE(unchanged(aside));
        // exists() follows links and is false for one whose target is gone, so the second test is
        // needed to notice a link left at the path.
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        EXPECT_FALSE(store.contains("showSamples"));

        store.setBool("showSamples", false);
        store.flush();
        EXPECT_EQ(fileObject(path), (QJsonObject{{"showSamples", false}}));
        EXPECT_TRUE(unchanged(aside));
    }
}

TEST(SettingsStore, RewritesNeverGrowAFileTheyRead)
{
    // Short values in an array are where indenting costs most: indented, this would be five times longer.
    QJsonArray colors;
    // That makes 65,536 one-digit numbers. Compact, each takes 2 bytes with its comma, about
    // 131,000 in all; indented, each takes 11 (eight spaces, digit, comma, line break), about
    // 721,000.
    for (int i = 0; i < 64 * 1024; ++i)
        colors.append(i % 10);
    const QJsonObject values{{"recentColors", colors}, {"launchCount", 1}};
    const std::vector<std::pair<const char*, QJsonDocument::JsonFormat>> layouts{
        {"compact", QJsonDocument::Compact},
        {"indented", QJsonDocument::Indented},
    };
    for (const auto& [name, layout] : layouts) {
        SCOPED_TRACE(name);
        test::TemporaryFolder folder;
        const QString path = folder.file("defaults.json");
        const QByteArray original = QJsonDocument(values).toJson(layout);
        writeFile(path, original);

        // Two quits and starts, each quit writing a value of the same length.
        for (int launch = 2; launch <= 3; ++launch) {
            // The store ends with each pass, so the second pass reads the file that the first one
            // wrote.
            SettingsStore store(path);
            EXPECT_FALSE(store.damagedFilePath());
            EXPECT_EQ(store.value("recentColors"), QJsonValue(colors));
            store.setInteger("launchCount", launch);
            store.flush();
            // The count goes from 1 to 2 to 3, one digit each time, so any growth comes from the
            // layout. Shrinking is allowed.
            EXPECT_LE(QFileInfo(path).size(), original.size());
        }
        EXPECT_EQ(fileObject(path), (QJsonObject{{"recentColors", colors}, {"launchCount", 3}}));
    }
}

TEST(SettingsStore, ReadersNeverSeeAHalfDoneAssignment)
{
    test::TemporaryFolder folder;
    SettingsStore store(folder.file("defaults.json"));
    // Both keys are filled before the readers start, so a missing value during the run is an error
    // and not an early read.
    store.setValue("pair", QJsonObject{{"a", 0}, {"b", 0}});
    store.setStringList("list", {"0", "0"});

    constexpr int kWrites = 150;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader) {
        readers.emplace_back([&] {
            qint64 last = 0;
            while (!done.load()) {
                const QJsonObject pair = store.value("pair").value_or(QJsonValue()).toObject();
                // The two fallbacks differ on purpose: if the pair or its members are missing, -1
                // meets -2 and the read counts as torn.
                const qint64 a = pair.value("a").toInteger(-1);
                if (a != pair.value("b").toInteger(-2))
                    ++torn;
                // The writer's numbers just go up, so a reader that sees a smaller one than before
                // was given an older state.
                if (a < last)
                    ++backwards;
                last = a;
                const QStringList list = store.stringListValue("list");
                if (list.size() != 2 || list[0] != list[1])
                    ++torn;
            }
        });
    }
    // The pair and the list are two assignments, so a reader may see them at different numbers.
    // That is why the readers compare within each value and not across the two.
    for (int n = 1; n <= kWrites; ++n) {
        store.setValue("pair", QJsonObject{{"a", n}, {"b", n}});
        store.setStringList("list", {QString::number(n), QString::number(n)});
    }
    // Has to come before the joins, since the readers loop until they see it. Joining also makes
    // the counters final before they are checked.
    done = true;
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(store.value("pair"), QJsonValue(QJsonObject{{"a", kWrites}, {"b", kWrites}}));
}

TEST(SettingsStore, DefaultPathFollowsXdgConfigHome)
{
    // qgetenv gives an empty array for an unset variable as well as for an empty one, so wasSet is
    // kept to tell them apart when restoring.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QString fallback = QDir::homePath() + "/.config/Tessary/defaults.json";

    qputenv("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(SettingsStore::defaultFilePath(), "/srv/config/Tessary/defaults.json");
    // The XDG rules accept absolute paths alone, so a relative one is ignored, and an empty value
    // below counts as unset.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(SettingsStore::defaultFilePath(), fallback);
    qputenv("XDG_CONFIG_HOME", "");
    EXPECT_EQ(SettingsStore::defaultFilePath(), fallback);
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsStore::defaultFilePath(), fallback);

    // Nothing is needed otherwise, because the variable was unset just above.
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
}
