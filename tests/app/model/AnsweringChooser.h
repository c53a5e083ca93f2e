#pragma once

#include "app/model/ImportChooser.h"

namespace tessary::test {

// Answers the imports' dialogs at once with what the test put in, and keeps what it was asked.
class AnsweringChooser final : public ImportChooser {
public:
    QStringList files;
    std::optional<QString> folder;
    int asked = 0;
    QString message;

    QStringList chooseImageFiles(const QString& text) override
    {
        ++asked;
        message = text;
        return files;
    }
    std::optional<QString> chooseFolder(const QString& text) override
    {
        ++asked;
        message = text;
        return folder;
    }
};

} // namespace tessary::test
