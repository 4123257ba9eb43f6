// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <filesystem>
#include <string>

// QString is UTF-16. Where paths are UTF-16 too (Windows) they go across as they are, a lone
// surrogate in a name included, which UTF-8 cannot carry; elsewhere through UTF-8.
inline constexpr bool utf16_paths = sizeof(std::filesystem::path::value_type) == sizeof(char16_t);

inline std::filesystem::path to_fs_path(const QString& text)
{
    if constexpr (utf16_paths) {
        return std::filesystem::path(std::filesystem::path::string_type(text.utf16(), text.utf16() + text.size()));
    } else {
        const QByteArray utf8 = text.toUtf8();
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    }
}

inline QString to_qstring(const std::filesystem::path& path)
{
    if constexpr (utf16_paths) {
        const std::filesystem::path::string_type& native = path.native();
        return QString(reinterpret_cast<const QChar*>(native.data()), static_cast<qsizetype>(native.size()));
    } else {
        const std::u8string utf8 = path.u8string();
        return QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()), static_cast<qsizetype>(utf8.size()));
    }
}
