#pragma once

#include "support/XServer.h"

#include <QPoint>
#include <QProcess>
#include <QStringList>

#include <stdexcept>

namespace tessary::test {

// Runs xdotool on the shared test server, as the user's mouse and keyboard would act there.
inline void xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(XServer::shared()->processEnvironment());
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        throw std::runtime_error("xdotool failed: " + arguments.join(QLatin1Char(' ')).toStdString());
}

// Moves the pointer to the screen position and clicks the left button there.
inline void clickOnScreen(QPoint position)
{
    xdotool({QStringLiteral("mousemove"), QString::number(position.x()), QString::number(position.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace tessary::test
