#pragma once

#include <minizip/unzip.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "archive/traditional_zip_cipher.h"

namespace strido {

// Reads the current entry of an open archive that carries traditional encryption: minizip delivers the
// raw stored bytes, this class decrypts them, inflates deflated entries and keeps the CRC-32 that
// minizip does not check in raw mode.
class EncryptedEntryReader {
public:
    EncryptedEntryReader(unzFile archive, const std::string& password, const unz_file_info64& info);
    ~EncryptedEntryReader();
    EncryptedEntryReader(const EncryptedEntryReader&) = delete;
    EncryptedEntryReader& operator=(const EncryptedEntryReader&) = delete;

    // Opens the entry and checks the password against the encryption header.
    bool open();
    // Up to `size` bytes of entry data: >0 bytes read, 0 at the end, <0 on a read or inflate error.
    int read(char* buffer, std::size_t size);
    // Whether the data read so far has the entry's CRC-32 (meaningful once read() returned 0).
    bool crcMatches() const;
    // Closes the entry in minizip.
    void close();

private:
    int readStored(char* buffer, std::size_t size);
    int readDeflated(char* buffer, std::size_t size);
    int fillInput();

    unzFile archive_;
    TraditionalZipCipher cipher_;
    unz_file_info64 info_;
    bool opened_ = false;
    bool inflating_ = false;
    bool ended_ = false;
    z_stream zs_{};
    std::string input_;
    std::uint32_t crc_ = 0;
};

}  // namespace strido
