#pragma once

#include "app/model/LibraryDialogs.h"
#include "core/ai/AIController.h"
#include "platform/FileManager.h"
#include "platform/common/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

namespace tessary::test {

// Answers the library's questions from lists the test fills, in order, and keeps what was asked. A
// question with no answer left is cancelled.
class ScriptedLibraryDialogs final : public LibraryDialogs {
public:
    std::deque<bool> confirmations;
    std::deque<std::optional<QString>> exportFiles;
    std::deque<std::optional<QString>> folders;

    QList<Confirmation> asked;
    QStringList suggestedNames;
    QStringList folderMessages;

    bool confirm(const Confirmation& confirmation) override
    {
        asked.append(confirmation);
        return take(confirmations).value_or(false);
    }
    std::optional<QString> chooseExportFile(const QString& suggestedName) override
    {
        suggestedNames.append(suggestedName);
        return take(exportFiles).value_or(std::nullopt);
    }
    std::optional<QString> chooseFolder(const QString& message) override
    {
        folderMessages.append(message);
        return take(folders).value_or(std::nullopt);
    }

private:
    template <class Answer> static std::optional<Answer> take(std::deque<Answer>& answers)
    {
        if (answers.empty())
            return std::nullopt;
        Answer answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

// Stands in for the desktop's file manager, which does not run here: notes each request and answers
// whether a file manager took it.
class RecordingFileManager final : public FileManager {
public:
    bool takesRequests = true;
    // Whether the desktop has a program that opens folders.
    bool opensFolders = true;
    QStringList shown;
    QStringList openedFolders;

    void showItem(const QString& path, std::function<void(bool)> done) override
    {
        shown.append(path);
        done(takesRequests);
    }
    void open(const QUrl& url, std::function<void(bool)> done) override
    {
        openedFolders.append(url.toLocalFile());
        done(opensFolders);
    }
};

// Image analysis as the library sees it: notes the revisions whose analysis was cancelled, and fails
// the cancellation of one revision when asked to.
class RecordingAIController final : public AIController {
public:
    QStringList cancelled;
    std::optional<QString> failingRevision;

    void cancelAnalysis(const QString& revisionID) override
    {
        if (revisionID == failingRevision)
            throw Error(QStringLiteral("The analysis could not be cancelled."));
        cancelled.append(revisionID);
    }
    void enqueueAnalysis(const QString&) override {}
};

} // namespace tessary::test
