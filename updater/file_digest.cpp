#include "updater/file_digest.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <algorithm>
#include <fstream>
#include <vector>

namespace kelvane {

std::optional<std::string> Sha256OfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.addData(QByteArrayView(buffer.data(), static_cast<qsizetype>(in.gcount())));
    }
    if (in.bad())
        return std::nullopt;
    return hash.result().toHex().toStdString();
}

bool IsSha256Hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace kelvane
