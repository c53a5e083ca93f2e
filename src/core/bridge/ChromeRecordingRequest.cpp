/*
 * Decides whether a recording command may be acted on, names its two exchange files, and converts
 * it to and from JSON. fromJson does not check the command word, the age or the length of the
 * reason, so a decoded request still needs validate with the current time. The command and its
 * reply share the id and differ only in suffix, which ties an answer to its request.
 */
#include "core/bridge/ChromeRecordingRequest.h"

#include "core/bridge/BridgeJson.h"
#include "core/bridge/ChromeBridgeError.h"
#include "core/bridge/ChromeInbox.h"
#include "core/common/Graphemes.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace tessary {

void ChromeRecordingRequest::validate(Timestamp now) const
{
    const bool knownCommand = command == "start"_L1 || command == "status"_L1 || command == "heartbeat"_L1 ||
                              command == "stop"_L1 || command == "cancel"_L1;
    // Written so that a date that is not finite fails too.
    const bool recent = std::abs(createdAt.unixSeconds - now.unixSeconds) < kMaximumAgeSeconds;
    // The age limit is exclusive and the reason limit inclusive: a command dated 59 seconds before
    // or after now passes and 60 fails, while a reason of 500 passes and 501 fails. The reason's
    // length comes from Graphemes::count, not from the QString's size.
    if (!knownCommand || !recent || (reason && Graphemes::count(*reason) > kMaxReasonCharacters))
        throw ChromeBridgeError(QStringLiteral(
            "This recording command expired or is invalid. Reopen the extension and try again."));
    // The other four commands are done here, so a page, region or automaticVideo sent with them is
    // not checked.
    if (command != "start"_L1)
        return;
    if (!webpage)
        throw ChromeBridgeError(QStringLiteral("Missing recording source webpage."));
    webpage->validate();
    if (region) {
        region->validate();
        // A valid region is enough whatever automaticVideo says; the check below is reached only
        // without one.
        return;
    }
    // An unset flag counts as false, so a start with neither region nor flag passes.
    if (automaticVideo.value_or(false))
        throw ChromeBridgeError(QStringLiteral("Select a video before starting automatic recording."));
}

QString ChromeRecordingRequest::controlURL(const QString& inboxFolder) const
{
    return ChromeBridge::fileURL(inboxFolder, id, ChromeBridge::InboxFile::control.suffix);
}

QString ChromeRecordingRequest::controlReplyURL(const QString& inboxFolder) const
{
    return ChromeBridge::fileURL(inboxFolder, id, ChromeBridge::InboxFile::controlReply.suffix);
}

QJsonObject ChromeRecordingRequest::toJson() const
{
    QJsonObject object{{u"id"_s, BridgeJson::uuid(id)},
                       {u"sessionID"_s, BridgeJson::uuid(sessionID)},
                       {u"command"_s, command},
                       {u"createdAt"_s, BridgeJson::date(createdAt)}};
    if (webpage)
        object.insert(u"webpage"_s, webpage->toJson());
    if (region)
        object.insert(u"region"_s, region->toJson());
    // Tests whether the flag is set, not its value: an explicit false is written and stays
    // distinct from an absent flag.
    if (automaticVideo)
        object.insert(u"automaticVideo"_s, *automaticVideo);
    if (reason)
        object.insert(u"reason"_s, *reason);
    return object;
}

std::optional<ChromeRecordingRequest> ChromeRecordingRequest::fromJson(const QJsonValue& value)
{
    BridgeJson::Reader read(value);
    return read.result(ChromeRecordingRequest{
        .id = read.uuid("id"_L1),
        .sessionID = read.uuid("sessionID"_L1),
        .command = read.string("command"_L1),
        .webpage = read.optionalRecord<WebpageCaptureRequest>("webpage"_L1),
        .createdAt = read.date("createdAt"_L1),
        .region = read.optionalRecord<ChromeRecordingRegion>("region"_L1),
        .automaticVideo = read.optionalBoolean("automaticVideo"_L1),
        .reason = read.optionalString("reason"_L1),
    });
}

} // namespace tessary
