/*
 * Drives gcr's mock prompter, whose state belongs to the process and not to this object, which
 * keeps only the bus name returned at the start. Answers queued here are used up later, as prompts
 * arrive.
 */
#include "support/ScriptedPrompter.h"

// GLib names struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>
#pragma pop_macro("signals")

namespace tessary::test {

ScriptedPrompter::ScriptedPrompter()
    : m_busName(QString::fromUtf8(gcr_mock_prompter_start()))
{}

ScriptedPrompter::~ScriptedPrompter()
{
    gcr_mock_prompter_stop();
}

void ScriptedPrompter::answerPassword(const QString& password)
{
    // The property list is variadic and ends at the null pointer.
    gcr_mock_prompter_expect_password_ok(password.toUtf8().constData(), "choice-chosen", FALSE, nullptr);
}

void ScriptedPrompter::dismissNext()
{
    gcr_mock_prompter_expect_password_cancel();
}

void ScriptedPrompter::setAnswerDelay(std::chrono::milliseconds delay)
{
    gcr_mock_prompter_set_delay_msec(guint(delay.count()));
}

bool ScriptedPrompter::prompting() const
{
    return gcr_mock_prompter_is_prompting();
}

bool ScriptedPrompter::expecting() const
{
    return gcr_mock_prompter_is_expecting();
}

} // namespace tessary::test
