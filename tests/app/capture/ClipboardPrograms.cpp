#include "ClipboardPrograms.h"

#include "support/EventLoop.h"
#include "support/XServer.h"

#include <QProcess>
#include <stdexcept>

namespace tessary::test::xclip {

namespace {

QStringList selection()
{
    return {QStringLiteral("-selection"), QStringLiteral("clipboard")};
}

void start(QProcess& process, const QStringList& arguments)
{
    if (XServer::shared() == nullptr)
        throw std::runtime_error("the clipboard tests need the shared X server");
    process.setProcessEnvironment(XServer::shared()->processEnvironment());
    process.start(QStringLiteral("xclip"), selection() + arguments);
    if (!process.waitForStarted(20000))
        throw std::runtime_error("xclip did not start");
}

} // namespace

void copy(const QByteArray& bytes, const QString& target, const Clipboard& watched)
{
    const qint64 before = watched.changeCount();
    QProcess process;
    // xclip stays behind in the background to serve the data; it must not hold our pipes open.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    start(process, {QStringLiteral("-target"), target, QStringLiteral("-in")});
    process.write(bytes);
    process.closeWriteChannel();
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }) || process.exitCode() != 0)
        throw std::runtime_error("xclip could not copy");
    if (!waitUntil([&] { return watched.changeCount() != before; }))
        throw std::runtime_error("the clipboard never reported xclip's copy");
    // xclip takes the selection from its background child after the parent exits, and a late notice of
    // an earlier change can move the count first: only the offered types show that xclip owns it now.
    if (!waitUntil([&] { return targets().contains(target); }))
        throw std::runtime_error("xclip never offered its copy");
}

void copyText(const QByteArray& text, const Clipboard& watched)
{
    copy(text, QStringLiteral("UTF8_STRING"), watched);
}

std::optional<QByteArray> paste(const QString& target)
{
    QProcess process;
    start(process, {QStringLiteral("-target"), target, QStringLiteral("-out")});
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }))
        throw std::runtime_error("xclip did not finish pasting");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

QStringList targets()
{
    const std::optional<QByteArray> listing = paste(QStringLiteral("TARGETS"));
    if (!listing)
        return {};
    return QString::fromLatin1(*listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace tessary::test::xclip
