/*
 * Checks that a relative path is resolved below the library's root or refused with an error. Real
 * folders and symbolic links are set up on disk, because a path that looks harmless as text can
 * still leave the root through a link.
 */
#include "core/library/LibraryPath.h"
#include "core/library/LibraryPathError.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tessary;
using test::symlink;

namespace {

// Returns false when the path resolves. A refusal must carry this code and message; an exception
// of another type passes through and fails the test.
bool refused(const QString& relativePath, const QString& root)
{
    try {
        LibraryPath::resolveRelativePath(relativePath, root);
        return false;
    } catch (const LibraryPathError& error) {
        EXPECT_EQ(error.code(), LibraryPathError::Code::unsafePath);
        EXPECT_EQ(error.message(),
                  "The backup is incomplete, modified, or contains an unsafe path. No library was replaced.");
        return true;
    }
}

} // namespace

TEST(ResolveRelativePath, RefusesEveryWayOutOfTheRoot)
{
    test::TemporaryFolder folder;
    const QString root = folder.file("Library");
    QDir().mkpath(root + "/Originals");
    symlink(folder.path(), root + "/escape");                     // points above the root
    symlink(folder.file("elsewhere/target"), root + "/dangling"); // dangling, and outside
    symlink(root + "/Originals", root + "/inside");               // stays inside

    struct Case {
        const char* path;
        bool refused;
    };
    // Any ".." is refused, even in "a/../b", which would stay inside. An empty path and "." are
    // refused because they name the root itself. Folders that do not exist yet, such as 2024/05,
    // are no obstacle.
    const Case cases[] = {
        {"/x", true},
        {"..", true},
        {"a/../b", true},
        {"Originals/../../x", true},
        {"", true},
        {".", true},
        {"escape/secret.txt", true},
        {"escape", true}, // the link itself resolves to the root's parent
        {"dangling/file.png", true},
        {"Originals/2024/05/x.png", false},
        {"Originals//2024/./05/x.png", false},
        {"inside/2024/x.png", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refused(c.path, root), c.refused) << c.path;
    // The slash at the end of the root must not be doubled in the result.
    EXPECT_EQ(LibraryPath::resolveRelativePath("Originals//2024/./05/x.png", root + "/"),
              root + "/Originals/2024/05/x.png");
    EXPECT_EQ(LibraryPath::resolveRelativePath("inside/x.png", root), root + "/inside/x.png")
        << "the standardised path is returned, not the link-resolved one";
}

TEST(ResolveRelativePath, RootBehindASymbolicLinkStillWorks)
{
    test::TemporaryFolder folder;
    QDir().mkpath(folder.file("real/Library"));
    symlink(folder.file("real/Library"), folder.file("Library"));
    // The root has to be resolved as well before the two are compared, or every path below it
    // would seem to lie outside. The result keeps the link's name.
    EXPECT_EQ(LibraryPath::resolveRelativePath("Originals/x.png", folder.file("Library")),
              folder.file("Library/Originals/x.png"));
}
