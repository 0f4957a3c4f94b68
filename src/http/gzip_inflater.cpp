/*
 * Inflates zlib or gzip data, from memory into a buffer or from one file into another, failing
 * once the output passes a byte bound. Both entry points drive inflateInto with a reader and a
 * sink in 64 KiB chunks, and report through exceeded whether a failure came from the bound.
 */
#include "http/gzip_inflater.h"

#include "core/file_closer.h"

#include <zlib.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace strido {

namespace {

// Window bits 15 plus 32 let zlib detect a zlib or gzip header by itself.
constexpr int kAutoDetectHeader = 15 + 32;
constexpr std::size_t kChunk = 64 * 1024;

// A z_stream that is ended when it goes out of scope; zlib keeps pointers into it, so it never moves.
class InflateStream {
public:
    // The zero-filled stream gives zlib its default allocators; a failed init leaves ready_ false
    // and nothing to end.
    InflateStream() { ready_ = inflateInit2(&stream_, kAutoDetectHeader) == Z_OK; }
    ~InflateStream() {
        if (ready_) inflateEnd(&stream_);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    bool ready() const { return ready_; }
    z_stream& get() { return stream_; }

private:
    z_stream stream_{};
    bool ready_ = false;
};

// Feeds input through the inflater, handing every produced chunk to sink; true when the stream
// ended cleanly and every chunk was taken.
bool inflateInto(z_stream& stream, const std::function<bool(std::size_t&, std::uint8_t*)>& nextInput,
                 const std::function<bool(const std::uint8_t*, std::size_t)>& sink) {
    Bytes in(kChunk);
    Bytes out(kChunk);
    int status = Z_OK;
    bool needInput = true;
    while (status != Z_STREAM_END) {
        // Input is read only when the last chunk is used up and more was asked for; a false reader
        // or an empty read before the stream's end fails, so truncated data is refused.
        if (stream.avail_in == 0 && needInput) {
            std::size_t got = 0;
            if (!nextInput(got, in.data()) || got == 0) return false;
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = ::inflate(&stream, Z_NO_FLUSH);
        // No progress for lack of input is not an error: loop back and read more.
        if (status == Z_BUF_ERROR && stream.avail_in == 0) {
            needInput = true;
            continue;
        }
        if (status != Z_OK && status != Z_STREAM_END) return false;
        if (!sink(out.data(), out.size() - stream.avail_out)) return false;
        // A full output buffer may leave more output pending without any new input.
        needInput = stream.avail_out != 0;
    }
    return true;
}

}  // namespace

std::optional<Bytes> GzipInflater::inflate(const Bytes& compressed, std::uint64_t maxBytes, bool* exceeded) {
    InflateStream stream;
    if (!stream.ready()) return std::nullopt;
    std::size_t offset = 0;
    Bytes result;
    const bool ok = inflateInto(
        stream.get(),
        [&](std::size_t& got, std::uint8_t* buffer) {
            // Once every byte has been handed over, got is zero and inflateInto fails unless the
            // stream has already ended.
            got = std::min(kChunk, compressed.size() - offset);
            std::copy_n(compressed.begin() + static_cast<std::ptrdiff_t>(offset), got, buffer);
            offset += got;
            return true;
        },
        [&](const std::uint8_t* data, std::size_t size) {
            // A chunk that would pass the bound is refused whole, so result never holds more than
            // maxBytes.
            if (result.size() + size > maxBytes) return false;
            result.insert(result.end(), data, data + size);
            return true;
        });
    // total_out counts the refused chunk too: with maxBytes 100, 80 bytes kept and a 70-byte
    // chunk, it is 150, so exceeded is true.
    if (exceeded != nullptr) *exceeded = !ok && stream.get().total_out > maxBytes;
    if (!ok) return std::nullopt;
    return result;
}

bool GzipInflater::inflateFile(const std::string& fromPath, const std::string& toPath, std::uint64_t maxBytes,
                               bool* exceeded) {
    const std::unique_ptr<std::FILE, FileCloser> in(std::fopen(fromPath.c_str(), "rb"));
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(toPath.c_str(), "wb"));
    InflateStream stream;
    if (!in || !out || !stream.ready()) return false;
    const bool ok = inflateInto(
        stream.get(),
        [&](std::size_t& got, std::uint8_t* buffer) {
            got = std::fread(buffer, 1, kChunk, in.get());
            return !std::ferror(in.get());
        },
        [&](const std::uint8_t* data, std::size_t size) {
            // total_out already includes this chunk, so the first chunk past the bound is not
            // written.
            return stream.get().total_out <= maxBytes && std::fwrite(data, 1, size, out.get()) == size;
        });
    if (exceeded != nullptr) *exceeded = !ok && stream.get().total_out > maxBytes;
    // The close is checked so a write that fails when flushed also fails the inflate.
    return ok && std::fclose(out.release()) == 0;
}

}  // namespace strido
