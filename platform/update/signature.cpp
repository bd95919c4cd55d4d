/*
 * Checks a file against a detached Ed25519 signature. The key and signature texts are decoded and
 * measured first, so the file is opened only when both have the right size. The file is then read
 * whole and verified in a single call. A step that fails returns false, without telling the caller
 * which one it was.
 */
#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "platform/update/update.h"

namespace sorvanel_platform::update {

namespace {

std::optional<std::string> base64_decode(const std::string& text) {
  std::string clean;
  for (const char c : text) {
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  }
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here. A 32-byte key
  // is 44 characters ending in "=": 33 bytes less one. A 64-byte signature is 88 ending in "==":
  // 66 less two.
  std::size_t size = static_cast<std::size_t>(n);
  if (clean.ends_with("==")) size -= 2;
  else if (clean.ends_with('=')) size -= 1;
  out.resize(size);
  return out;
}

}  // namespace

bool signature_valid(const std::string& public_key, const std::string& signature, const std::filesystem::path& file) {
  const auto key = base64_decode(public_key);
  const auto sig = base64_decode(signature);
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  std::string data;
  {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) return false;
    char chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) data.append(chunk, n);
    if (std::ferror(in.get())) return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                  key->size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest stays null and the data must go in as one piece,
  // not in updates.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace sorvanel_platform::update
