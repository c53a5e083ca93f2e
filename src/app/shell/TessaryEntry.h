#pragma once

#include <QString>
#include <QStringList>

namespace tessary {

// The application's entry once main has ruled out the browser host: decides whether this process is a
// profiling run or the application, keeps to one running application per lock folder, and runs it.
class TessaryEntry {
public:
    // Answers the process's exit status.
    static int main(int argc, char** argv);

    // The program's data folder, $XDG_DATA_HOME/Tessary, which holds the lock.
    static QString defaultLockFolder();
    // The start-up alert's informative text for a system error text.
    static QString reservationFailureText(const QString& systemText);
};

} // namespace tessary
