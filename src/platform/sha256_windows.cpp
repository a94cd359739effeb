/*
 * Computes SHA-256 through the bcrypt calls, where a status of 0 means success. All digests share
 * one provider handle, while each Sha256 owns a hash handle that its deleter destroys. Once
 * sha256_finish has run, the handle takes no more data.
 */
#include "platform/windows_internal.h"
// After windows.h, which it needs.
#include <bcrypt.h>

#include "platform/sha256.h"

namespace tollmark {

namespace {

Error hash_error(std::string reason) {
  return Error("error computing SHA-256", {std::move(reason)});
}

// The system's SHA-256 provider, opened once.
BCRYPT_ALG_HANDLE sha256_provider() {
  // Initialised by one thread even if several arrive together. A failure is kept as null, so later
  // calls report it without trying again.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return opened;
  }();
  return provider;
}

}  // namespace

void Sha256StateFree::operator()(void* state) const {
  ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state));
}

Result<Sha256> sha256_begin() {
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (provider == nullptr) return hash_error("the system offers no SHA-256");
  BCRYPT_HASH_HANDLE state = nullptr;
  // The null buffer and zero length leave the hash object's memory to the system;
  // BCryptDestroyHash releases it.
  if (::BCryptCreateHash(provider, &state, nullptr, 0, nullptr, 0, 0) != 0) {
    return hash_error("the system could not start a digest");
  }
  return Sha256{std::unique_ptr<void, Sha256StateFree>(state)};
}

Status sha256_update(Sha256& hash, std::string_view bytes) {
  while (!bytes.empty()) {
    // The API counts in 32 bits, so larger input goes in pieces: 2.5 GiB is fed as 1, 1 and 0.5
    // GiB. Without the cap, the cast would drop the high bits.
    const ULONG size = static_cast<ULONG>(std::min<size_t>(bytes.size(), MOST_PER_CALL));
    if (::BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash.state.get()),
                         reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), size, 0) != 0) {
      return hash_error("the system could not digest the data");
    }
    bytes.remove_prefix(size);
  }
  return {};
}

Result<std::string> sha256_finish(Sha256& hash) {
  unsigned char digest[32];
  if (::BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash.state.get()), digest, sizeof digest,
                         0) != 0) {
    return hash_error("the system could not finish the digest");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    text += HEX[byte >> 4];
    text += HEX[byte & 0x0F];
  }
  return text;
}

}  // namespace tollmark
