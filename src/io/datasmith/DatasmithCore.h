#pragma once
// Our own small Datasmith export layer: the text type, the logger and the
// process-wide set-up used by the other datasmith/ headers. It writes scene and
// mesh files in formats of this program (see DatasmithSceneExporter.h and
// DatasmithMesh.h); nothing here talks to Unreal or to any vendor library.

#include <QString>

#include <memory>
#include <string>

// Wide text handed to the layer.
class FString
{
public:
    FString() = default;
    // Narrow-to-wide conversion of UTF-8 bytes: one character per byte; every
    // byte above 127 becomes '?' and is reported through
    // FGenericPlatformString::LogBogusChars. Names with other than ASCII
    // characters therefore arrive with question marks. A null pointer gives an
    // empty text.
    FString(const char *bytes); // NOLINT(google-explicit-constructor): used like a literal
    // Lossless conversion, used for file system paths.
    explicit FString(const std::u16string &text) : m_text(text) {}
    static FString FromQString(const QString &text);

    bool IsEmpty() const { return m_text.empty(); }
    int Len() const { return int(m_text.size()); }
    const std::u16string &Text() const { return m_text; }
    QString ToQString() const;

    bool operator==(const FString &other) const { return m_text == other.m_text; }
    bool operator!=(const FString &other) const { return m_text != other.m_text; }
    FString operator+(const FString &other) const { return FString(m_text + other.m_text); }

private:
    std::u16string m_text;
};

struct FGenericPlatformString
{
    // Reports that `length` bytes of `source` held `bogusCount` non-ASCII bytes
    // which were replaced by '?'.
    static void LogBogusChars(const char *source, int length, int bogusCount);
};

// Receives the layer's diagnostics; writes them to the Qt debug log.
class FDatasmithLogger
{
public:
    void Log(const FString &message) const;
    void Warn(const FString &message) const;
};

// Process-wide set-up of the layer. Initialize and Shutdown pair up; the layer
// counts them so nested users do not shut each other down.
struct FDatasmithExporterManager
{
    static bool Initialize();
    static void Shutdown();
    static bool IsInitialized();
};
