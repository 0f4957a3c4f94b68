/*
 * Reads one encrypted entry through minizip's raw mode. open() opens the entry raw, checks the
 * 12-byte header with TraditionalZipCipher and sets up raw inflate for deflated entries. Each
 * read() then decrypts raw chunks as they arrive, inflates them where needed and folds the output
 * into a running CRC-32, which crcMatches compares with the entry's. close(), also run by the
 * destructor, undoes whichever of inflate and the open entry was started.
 */
#include "archive/encrypted_entry_reader.h"

namespace strido {
namespace {

constexpr std::size_t kRawChunk = 4096;
constexpr uLong kDataDescriptorFlag = 0x8;

}  // namespace

EncryptedEntryReader::EncryptedEntryReader(unzFile archive, const std::string& password, const unz_file_info64& info)
    : archive_(archive), cipher_(password), info_(info) {}

EncryptedEntryReader::~EncryptedEntryReader() { close(); }

bool EncryptedEntryReader::open() {
    int method = 0;
    int level = 0;
    // The raw flag 1 makes minizip hand over the stored bytes untouched, and the null password
    // keeps minizip's own decryption out.
    if (unzOpenCurrentFile3(archive_, &method, &level, 1, nullptr) != UNZ_OK) return false;
    // opened_ is set before the method check, so close() still closes the entry in minizip when
    // open() fails further on.
    opened_ = true;
    // Only stored (0) and deflated entries can be read; any other method fails here.
    if (method != 0 && method != Z_DEFLATED) return false;
    std::string header(TraditionalZipCipher::kHeaderSize, '\0');
    if (unzReadCurrentFile(archive_, header.data(), static_cast<unsigned>(header.size())) !=
        static_cast<int>(header.size())) {
        return false;
    }
    // Writers that stream (sizes in a trailing data descriptor) check against the time, not the CRC.
    const std::uint8_t check = (info_.flag & kDataDescriptorFlag) != 0
                                   ? static_cast<std::uint8_t>((info_.dosDate >> 8) & 0xff)
                                   : static_cast<std::uint8_t>((info_.crc >> 24) & 0xff);
    // The check is a single byte, so a wrong password can still pass it; the CRC comparison after
    // reading is the later test.
    if (!cipher_.acceptHeader(header, check)) return false;
    if (method == Z_DEFLATED) {
        // Negative window bits select raw deflate with no zlib wrapper, which is how the entry
        // data is stored.
        if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) return false;
        inflating_ = true;
    }
    // crc_ starts from zlib's initial value so that read() can extend it one chunk at a time.
    crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    return true;
}

int EncryptedEntryReader::read(char* buffer, std::size_t size) {
    const int got = inflating_ ? readDeflated(buffer, size) : readStored(buffer, size);
    // Only the bytes handed to the caller go into the CRC, so for a deflated entry it covers the
    // inflated data.
    if (got > 0) crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got)));
    return got;
}

int EncryptedEntryReader::readStored(char* buffer, std::size_t size) {
    const int got = unzReadCurrentFile(archive_, buffer, static_cast<unsigned>(size));
    if (got > 0) cipher_.decrypt(buffer, static_cast<std::size_t>(got));
    return got;
}

int EncryptedEntryReader::fillInput() {
    // Decrypting happens in arrival order because the cipher's keys carry over from the header and
    // from every earlier chunk. On 0 or an error the inflate input is left empty.
    input_.resize(kRawChunk);
    const int got = unzReadCurrentFile(archive_, input_.data(), static_cast<unsigned>(input_.size()));
    input_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got > 0) cipher_.decrypt(input_.data(), input_.size());
    zs_.next_in = reinterpret_cast<Bytef*>(input_.data());
    zs_.avail_in = static_cast<uInt>(input_.size());
    return got;
}

int EncryptedEntryReader::readDeflated(char* buffer, std::size_t size) {
    if (ended_) return 0;
    zs_.next_out = reinterpret_cast<Bytef*>(buffer);
    zs_.avail_out = static_cast<uInt>(size);
    // The loop runs while avail_out still equals size, that is, until inflate has written at least
    // one byte. With size 4096, input that yields no output fetches another chunk; a chunk that
    // yields 100 bytes returns 100.
    while (zs_.avail_out == size) {
        if (zs_.avail_in == 0) {
            const int got = fillInput();
            if (got < 0) return got;
            if (got == 0) return -1;  // the stored data ended before the deflate stream did
        }
        const int rc = inflate(&zs_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // After the end of the stream, ended_ makes every later call return 0, which is
            // read()'s end mark.
            ended_ = true;
            break;
        }
        if (rc != Z_OK) return -1;
    }
    return static_cast<int>(size - zs_.avail_out);
}

bool EncryptedEntryReader::crcMatches() const { return crc_ == static_cast<std::uint32_t>(info_.crc); }

void EncryptedEntryReader::close() {
    // The inflate stream is ended before the entry is closed, and both flags are cleared, so a
    // second close() does nothing.
    if (inflating_) inflateEnd(&zs_);
    inflating_ = false;
    if (opened_) unzCloseCurrentFile(archive_);
    opened_ = false;
}

}  // namespace strido
