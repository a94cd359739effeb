/*
 * Computes SHA-256 through OpenSSL's EVP calls, reached by function pointers looked up at run
 * time. Of the four operations, sha256_begin alone checks that the library loaded; update, finish
 * and the state's deleter dereference load_crypto() unchecked, so they need a Sha256 that
 * sha256_begin returned. The context travels as a void pointer, which keeps OpenSSL's types out of
 * the shared header.
 */
#include <openssl/evp.h>

#include "platform/library.h"
#include "platform/sha256.h"

namespace tollmark {

namespace {

// OpenSSL 3's libcrypto, as the headers describe it. It is loaded only when
// a download is to be verified, like libcurl (see platform/library.h): linked,
// it would be mapped and relocated at every start.
constexpr const char* CRYPTO_LIBRARY = "libcrypto.so.3";

// Each pointer takes its type from the OpenSSL header's declaration, so a call through it is
// type-checked like a direct one.
struct CryptoApi {
  decltype(EVP_MD_CTX_new)* ctx_new = nullptr;
  decltype(EVP_MD_CTX_free)* ctx_free = nullptr;
  decltype(EVP_sha256)* sha256 = nullptr;
  decltype(EVP_DigestInit_ex)* init = nullptr;
  decltype(EVP_DigestUpdate)* update = nullptr;
  decltype(EVP_DigestFinal_ex)* final = nullptr;
};

Result<const CryptoApi*> load_crypto() {
  // The static keeps the first outcome, failure included, so a failed load is not tried again. The
  // pointer returned below points into it.
  static const Result<CryptoApi> api = load_api<CryptoApi>(
      CRYPTO_LIBRARY, std::pair{&CryptoApi::ctx_new, "EVP_MD_CTX_new"},
      std::pair{&CryptoApi::ctx_free, "EVP_MD_CTX_free"},
      std::pair{&CryptoApi::sha256, "EVP_sha256"}, std::pair{&CryptoApi::init, "EVP_DigestInit_ex"},
      std::pair{&CryptoApi::update, "EVP_DigestUpdate"},
      std::pair{&CryptoApi::final, "EVP_DigestFinal_ex"});
  if (!api.ok()) return api.error();
  return &api.value();
}

Error hash_error(std::string reason) {
  return Error("error computing SHA-256", {std::move(reason)});
}

EVP_MD_CTX* context_of(Sha256& hash) {
  return static_cast<EVP_MD_CTX*>(hash.state.get());
}

}  // namespace

void Sha256StateFree::operator()(void* state) const {
  // A state exists only once the library has loaded.
  (*load_crypto())->ctx_free(static_cast<EVP_MD_CTX*>(state));
}

Result<Sha256> sha256_begin() {
  Result<const CryptoApi*> api = load_crypto();
  if (!api) return hash_error("failed to load libcrypto: " + api.error().message);
  Sha256 hash{std::unique_ptr<void, Sha256StateFree>((*api)->ctx_new())};
  // EVP calls report success as 1. The unique_ptr already owns the context, so the error return
  // frees it.
  if (hash.state == nullptr || (*api)->init(context_of(hash), (*api)->sha256(), nullptr) != 1) {
    return hash_error("libcrypto could not start a digest");
  }
  return hash;
}

Status sha256_update(Sha256& hash, std::string_view bytes) {
  if ((*load_crypto())->update(context_of(hash), bytes.data(), bytes.size()) != 1) {
    return hash_error("libcrypto could not digest the data");
  }
  return {};
}

Result<std::string> sha256_finish(Sha256& hash) {
  // Has room for the longest EVP digest; for SHA-256 the length comes back as 32, which makes 64
  // digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if ((*load_crypto())->final(context_of(hash), digest, &length) != 1) {
    return hash_error("libcrypto could not finish the digest");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: 0x3F gives '3', then 'f'.
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace tollmark
