#pragma once

#include <QString>
#include <chrono>

namespace tessary::test {

// Stands in for the user at the keyring's password dialogs: a prompter on this process's session bus that
// answers each prompt the keyring shows with the next scripted answer. It is gcr's own prompter service with
// its scripted prompts, since the protocol carries the password through gcr's key exchange. One at a time per
// process; the keyring finds it by busName().
class ScriptedPrompter {
public:
    ScriptedPrompter();
    ~ScriptedPrompter();
    ScriptedPrompter(const ScriptedPrompter&) = delete;
    ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;

    QString busName() const { return m_busName; }

    // The next prompt is answered with this password, its "unlock automatically whenever I'm logged in" box
    // unticked (the keyring ticks it by default, and then opens the collection without asking again).
    void answerPassword(const QString& password);
    // The next prompt is dismissed with its Cancel button.
    void dismissNext();
    // How long each answer takes, as a user at the dialog would.
    void setAnswerDelay(std::chrono::milliseconds delay);

    // Whether a prompt is up now.
    bool prompting() const;
    // Whether a scripted answer has not been used by a prompt yet.
    bool expecting() const;

private:
    QString m_busName;
};

} // namespace tessary::test
