#pragma once

#include <string>

#include <QString>
#include <QStringList>

#include <toml++/toml.h>

// The launcher's in-memory copy of settings.toml: one TOML table plus the path it came from.
// Values are addressed by dotted key paths ("player1.multiplayer.keys.a"); getters fall back
// to the caller's default for a missing key or a value they cannot read as their type.
// Used on the GUI thread only.
class Config {
public:
    // Forgets the document and reads the file at path. A missing file is an empty document
    // (true); a file that does not parse leaves the document empty and returns false with the
    // parser's description in *error; a file that cannot be read returns false with the
    // system's reason in *error.
    bool Load(const QString& path, QString* error = nullptr);

    // Writes the document to the path of the last Load through an atomic save file. Returns
    // false with the file error in *error when the file cannot be written; the old file then
    // stays as it was. The copy of a file that failed to load is made before each save until
    // it exists or a save has replaced the file; while it cannot be made, the save fails and
    // the file stays. A link at the copy's name is replaced, not written through. A link at
    // the file's name is saved through only when its target's folder exists.
    bool Save(QString* error = nullptr) const;

    // After a Load that returned false: whether a save can take the file's place (a file that
    // did not parse) or cannot (a folder stands there).
    bool Replaceable() const { return replaceable_; }
    // After a Load that returned false: whether the file could not be read at all (its
    // permissions, say). No copy of it can be kept, so saving is refused until it can be read
    // (the copy is then kept first) or is moved out of the way.
    bool Unreadable() const { return unreadable_; }

    // The node at a toml++ path (keys joined by ".", array elements as "[i]"), or null.
    const toml::node* At(const QString& path) const;
    bool Has(const QString& path) const;

    bool Bool(const QString& path, bool fallback) const;
    int Int(const QString& path, int fallback) const;
    QString Str(const QString& path, const QString& fallback) const;
    // A key-binding list: "none" (any case) is no key, a string one key, an array its strings.
    QStringList Keys(const QString& path, bool* exists = nullptr) const;

    void SetBool(const QString& path, bool value);
    void SetInt(const QString& path, int value);
    void SetStr(const QString& path, const QString& value);
    void SetKeys(const QString& path, const QStringList& names);

    // The table that holds the path's last segment, creating (or replacing with) tables along
    // the way; *key receives that segment as UTF-8. Segments are split at every ".", so empty
    // segments are kept.
    toml::table* Parent(const QString& path, std::string* key);

    const QString& Path() const { return path_; }
    const toml::table& Root() const { return root_; }

private:
    // Keeps the file that failed to load as "<file>.bak" before it is first overwritten; refuses
    // while the file cannot be read.
    bool KeepUnreadableCopy(QString* error) const;

    toml::table root_;
    QString path_;
    // Set by a Load that failed to read or parse, cleared once a copy of that file is kept.
    mutable bool keep_copy_ = false;
    bool replaceable_ = true;
    bool unreadable_ = false;
};
