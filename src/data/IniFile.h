#pragma once
// A small INI file reader and writer with the rules of Windows profile files,
// which partners and support staff edit by hand:
// - section and key names compare without letter case;
// - a value is the rest of the line after the first "=", with the blanks
//   around it removed; nothing is escaped and commas are ordinary characters;
// - the first occurrence of a key counts;
// - lines the program does not touch (comments, other keys, blank lines) are
//   kept as they were;
// - UpdateFile writes the whole file atomically: a failed write leaves the old
//   file as it was.

#include <QString>
#include <QStringList>

class TIniFile {
public:
    // Reads the file when it exists; a missing file reads as empty. A file
    // that exists but cannot be read raises Exception.
    explicit TIniFile(const QString &fileName);

    const QString &FileName() const { return m_fileName; }

    bool ValueExists(const QString &section, const QString &key) const;
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    // A value that is not a whole number gives the default.
    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    // Stored as an integer: anything but 0 is true.
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;

    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);
    void DeleteKey(const QString &section, const QString &key);

    // Writes the lines to the file; raises Exception with the system's text
    // when it cannot.
    void UpdateFile();

    // The file's text as it would be written.
    QString Text() const;

private:
    // Line index of the section header, -1 when missing.
    int findSection(const QString &section) const;
    // Line index of the key within the section, -1 when missing.
    int findKey(const QString &section, const QString &key) const;

    QString m_fileName;
    QStringList m_lines;
};
