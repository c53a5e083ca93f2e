#pragma once

#include <QLatin1StringView>
#include <QString>

namespace tessary {

// Where the login item stands, with the values the settings page counts on.
enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// Launch at login through the desktop's autostart folder: one entry, named after the application, whose
// Exec line starts this executable. Its four states: no entry (not registered); our entry (enabled); our
// entry switched off in the desktop's startup settings (requires approval: the user allows it there); an
// entry that is not ours or cannot be read (not found).
class LoginItemService {
public:
    static constexpr QLatin1StringView kEntryName{"com.orlenby.Tessary.desktop"};

    struct Location {
        // $XDG_CONFIG_HOME/autostart, read when the service is made.
        QString autostartFolder;
        // The program the entry starts.
        QString executable;
    };

    // For the running program.
    static Location standard();

    explicit LoginItemService(Location location = standard());

    LoginItemStatus status() const;
    // Writes the entry, replacing whatever is at its name, atomically. Throws a tessary::Error.
    void registerItem();
    // Removes our entry; one that is not ours is left alone. Throws a tessary::Error.
    void unregister();

    const QString& autostartFolder() const { return m_location.autostartFolder; }
    QString entryPath() const;
    // The Exec value that starts the executable, quoted and escaped for a desktop entry.
    static QString execValue(const QString& executable);
    // The program an Exec value starts, unquoted; empty when it cannot be read.
    static QString execProgram(const QString& value);

private:
    Location m_location;
};

} // namespace tessary
