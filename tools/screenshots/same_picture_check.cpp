/*
 * Reduces each picture to a SHA-256 digest of its size and pixels. For each window series, given
 * by stateSeries(name), it keeps a list of state names with their digests. add returns the name of
 * the first earlier state with an equal digest, or otherwise remembers the new state.
 */
#include "same_picture_check.h"

#include "window_states.h"

#include <QCryptographicHash>

namespace strido {
namespace {

// The pixels and the size, in one format whatever the platform grabbed in.
QByteArray digestOf(const QImage& picture) {
    // Converting to ARGB32 makes the same pixels digest alike whatever format the grab used.
    const QImage pixels = picture.convertToFormat(QImage::Format_ARGB32);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The size is hashed first, so a 2x8 and a 4x4 picture with the same bytes give different
    // digests.
    const QByteArray size = QByteArray::number(pixels.width()) + "x" + QByteArray::number(pixels.height());
    hash.addData(size);
    for (int y = 0; y < pixels.height(); ++y) {
        // Only width * 4 bytes of each line are hashed, so padding at the end of a scan line does
        // not change the digest.
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(pixels.constScanLine(y)), pixels.width() * 4));
    }
    return hash.result();
}

}  // namespace

std::optional<std::string> SamePictureCheck::add(const std::string& name, const QImage& picture) {
    std::vector<Seen>& seen = seriesSeen_[stateSeries(name)];
    const QByteArray digest = digestOf(picture);
    for (const Seen& earlier : seen) {
        // A match is not stored, so every later identical picture reports the first state that
        // looked this way.
        if (earlier.digest == digest) return earlier.name;
    }
    seen.push_back({name, digest});
    return std::nullopt;
}

}  // namespace strido
