/*
 * Implements the traditional ZIP cipher one byte at a time. Three 32-bit keys are seeded by
 * passing each password byte through update. The keys give one keystream byte per data byte and
 * are then updated with that plain byte. Encryption and decryption must therefore see the same
 * bytes in the same order from the same start, the 12-byte header first and then the entry data.
 */
#include "archive/traditional_zip_cipher.h"

#include <zlib.h>

#include <random>

namespace strido {
namespace {

std::uint32_t crc32Byte(std::uint32_t crc, std::uint8_t byte) {
    // A single CRC-32 table step over one byte, using zlib's table, without the usual inversion
    // before and after.
    static const z_crc_t* table = get_crc_table();
    return table[(crc ^ byte) & 0xff] ^ (crc >> 8);
}

}  // namespace

TraditionalZipCipher::TraditionalZipCipher(const std::string& password) {
    for (char c : password) update(static_cast<std::uint8_t>(c));
}

void TraditionalZipCipher::update(std::uint8_t plain) {
    key0_ = crc32Byte(key0_, plain);
    key1_ = (key1_ + (key0_ & 0xff)) * 134775813u + 1u;
    key2_ = crc32Byte(key2_, static_cast<std::uint8_t>(key1_ >> 24));
}

std::uint8_t TraditionalZipCipher::keyStreamByte() const {
    const std::uint32_t temp = (key2_ | 2u) & 0xffffu;
    return static_cast<std::uint8_t>((temp * (temp ^ 1u)) >> 8);
}

std::uint8_t TraditionalZipCipher::encrypt(std::uint8_t plain) {
    const std::uint8_t cipher = plain ^ keyStreamByte();
    // Both directions update with the plain byte, so decrypt feeds back its output while encrypt
    // feeds back its input.
    update(plain);
    return cipher;
}

std::uint8_t TraditionalZipCipher::decrypt(std::uint8_t cipher) {
    const std::uint8_t plain = cipher ^ keyStreamByte();
    update(plain);
    return plain;
}

void TraditionalZipCipher::encrypt(char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(encrypt(static_cast<std::uint8_t>(data[i])));
}

void TraditionalZipCipher::decrypt(char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(decrypt(static_cast<std::uint8_t>(data[i])));
}

std::string TraditionalZipCipher::makeHeader(std::uint32_t crc) {
    std::random_device random;
    std::string header(kHeaderSize, '\0');
    for (std::size_t i = 0; i < kHeaderSize - 2; ++i) header[i] = static_cast<char>(random() & 0xff);
    header[kHeaderSize - 2] = static_cast<char>((crc >> 16) & 0xff);
    header[kHeaderSize - 1] = static_cast<char>((crc >> 24) & 0xff);
    encrypt(header.data(), header.size());
    return header;
}

bool TraditionalZipCipher::acceptHeader(std::string header, std::uint8_t check) {
    if (header.size() != kHeaderSize) return false;
    // The header is taken by value so the caller's copy stays encrypted; the cipher's keys still
    // advance past it.
    decrypt(header.data(), header.size());
    return static_cast<std::uint8_t>(header.back()) == check;
}

}  // namespace strido
