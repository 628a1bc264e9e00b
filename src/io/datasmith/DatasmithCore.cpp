/*
 * Implements the layer's text type, its logging and a process-wide initialization counter. FString
 * converts narrow bytes per byte, replacing non-ASCII bytes with '?' and reporting them through
 * LogBogusChars, and converts to and from QString through UTF-16 without loss. Initialize and
 * Shutdown move a shared atomic count that IsInitialized reads.
 */
#include "io/datasmith/DatasmithCore.h"

#include <QDebug>

#include <atomic>

FString::FString(const char *bytes)
{
    if (!bytes)
        return;
    const std::string narrow(bytes);
    m_text.reserve(narrow.size());
    int bogus = 0;
    for (const char c : narrow) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 127) {
            m_text.push_back(u'?');
            ++bogus;
        } else {
            m_text.push_back(char16_t(byte));
        }
    }
    if (bogus > 0)
        FGenericPlatformString::LogBogusChars(bytes, int(narrow.size()), bogus);
}

FString FString::FromQString(const QString &text)
{
    // UTF-16 units pass through unchanged.
    return FString(text.toStdU16String());
}

QString FString::ToQString() const
{
    return QString::fromStdU16String(m_text);
}

void FGenericPlatformString::LogBogusChars(const char *source, int length, int bogusCount)
{
    // Shows the original bytes decoded as UTF-8 beside the count.
    qWarning().noquote().nospace() << "FString: " << bogusCount << " non-ASCII byte(s) replaced by '?' in \""
                                   << QString::fromUtf8(source, length) << "\"";
}

void FDatasmithLogger::Log(const FString &message) const
{
    qDebug().noquote() << QStringLiteral("Datasmith: ") + message.ToQString();
}

void FDatasmithLogger::Warn(const FString &message) const
{
    qWarning().noquote() << QStringLiteral("Datasmith warning: ") + message.ToQString();
}

namespace {
// Shared by Initialize, Shutdown and IsInitialized.
std::atomic<int> initializeCount{0};
}

bool FDatasmithExporterManager::Initialize()
{
    ++initializeCount;
    return true;
}

void FDatasmithExporterManager::Shutdown()
{
    int current = initializeCount.load();
    // The compare-exchange loop never takes the count below zero, so extra Shutdown calls have no
    // effect; after a failed exchange, current holds the fresh value for the retry.
    while (current > 0 && !initializeCount.compare_exchange_weak(current, current - 1)) {
    }
}

bool FDatasmithExporterManager::IsInitialized()
{
    return initializeCount.load() > 0;
}
