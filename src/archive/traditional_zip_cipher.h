#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace strido {

// The ZIP format's traditional (PKWARE) stream cipher. The system's minizip build computes its keys with a
// CRC table of the wrong width on 64-bit machines, so the archive wrapper does this part itself and hands
// minizip only raw, already encrypted entry data. The cipher is weak by design of the format; it is kept
// for archives that need it, never as protection worth the name.
class TraditionalZipCipher {
public:
    static constexpr std::size_t kHeaderSize = 12;

    explicit TraditionalZipCipher(const std::string& password);

    std::uint8_t encrypt(std::uint8_t plain);
    std::uint8_t decrypt(std::uint8_t cipher);
    void encrypt(char* data, std::size_t size);
    void decrypt(char* data, std::size_t size);

    // The 12-byte encryption header for an entry whose CRC-32 is `crc`: ten random bytes, then the CRC's
    // two high bytes, all encrypted.
    std::string makeHeader(std::uint32_t crc);
    // Decrypts a header and tells whether its last byte is `check`, the sign of the right password.
    bool acceptHeader(std::string header, std::uint8_t check);

private:
    void update(std::uint8_t plain);
    std::uint8_t keyStreamByte() const;

    std::uint32_t key0_ = 0x12345678;
    std::uint32_t key1_ = 0x23456789;
    std::uint32_t key2_ = 0x34567890;
};

}  // namespace strido
