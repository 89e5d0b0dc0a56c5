// A service's command line (its binPath): the program to run and its
// arguments, read the way the host's service manager reads it.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class ServiceCommandLine
{
public:
    // Tells whether a path names an existing regular file; only asked for
    // a command line whose program is not quoted.
    using FileTest = std::function<bool(const QString& path)>;

    // A program path in double quotation marks ends at the closing mark and
    // the arguments follow. An unquoted command line may hold a path with
    // blanks: the longest run of words up to a blank that names an existing
    // file is the program (the whole line first), else the first word.
    // The arguments split at blanks outside quotation marks, with the usual
    // backslash rules (\" is a mark, \\" a backslash and a mark).
    static ServiceCommandLine parse(const QString& commandLine, const FileTest& isFile);
    // parse() with the file system's answer.
    static ServiceCommandLine parse(const QString& commandLine);

    bool isValid() const { return m_error.isEmpty(); }
    // Why the line cannot be read (empty program, open quotation mark).
    QString error() const { return m_error; }
    QString program() const { return m_program; }
    QStringList arguments() const { return m_arguments; }

private:
    static QStringList splitArguments(const QString& text, QString* error);

    QString m_program;
    QStringList m_arguments;
    QString m_error;
};
