/*
 * Decodes a torrent file's bencoded bytes and takes from the info dictionary its name, the number
 * and total size of its files, and its v1 and v2 info-hashes. read_torrent opens the file, reads
 * it up to a size limit and hands the bytes to torrent_from_bytes. That function calls bdecode,
 * walks the info dictionary and hashes its encoded bytes with SHA-1, SHA-256 or both. Every
 * failure comes back as an error text: decoding and structure failures start with "not a torrent
 * file: ", and reading failures start with "could not read " and the path.
 */
#include "tests/engine_standin/torrent.hpp"

#include <openssl/evp.h>

#include <cerrno>

#include "kestle/data.hpp"
#include "kestle/sha256.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "tests/engine_standin/bencode.hpp"

namespace standin {
namespace {

using Kind = Bvalue::Kind;

// Far more than the largest torrent files, whose piece hashes take 20 bytes for each piece of the contents.
constexpr std::size_t kMaxTorrentBytes = 16 << 20;

// Every structural error from torrent_from_bytes carries this prefix, and so do bdecode's own
// texts.
std::unexpected<std::string> not_torrent(std::string_view why) {
  return std::unexpected("not a torrent file: " + std::string(why));
}

// EVP_Digest fills digest with size bytes, 20 for SHA-1, which base16 turns into 40 hexadecimal
// characters.
std::string sha1_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
  return kestle::base16(kestle::data_from_bytes(std::span<const std::uint8_t>(digest, size)));
}

// SHA-256 through Sha256 and sha256_finish, which give 64 hexadecimal characters.
std::string sha256_hex(std::string_view bytes) {
  kestle::Sha256 hasher;
  hasher.write(bytes);
  return kestle::base16(kestle::sha256_finish(std::move(hasher)));
}

// A missing length, a length that is not an integer, or one of zero or less counts as 0 bytes, so
// no entry lowers the size or fails the read.
std::uint64_t length_of(const Bvalue& file) {
  const Bvalue* length = file.find("length");
  return length && length->kind == Kind::integer && length->integer > 0
             ? static_cast<std::uint64_t>(length->integer)
             : 0;
}

// A version 2 file tree: each file is a node whose member "" holds its length.
void count_tree(const Bvalue& node, Torrent& torrent) {
  // A member named "" that is a dictionary is a file, every other dictionary member is a folder
  // walked in turn, and members that are not dictionaries are skipped. In the v2 test case, a.txt
  // with 10 bytes and sub/b.txt with 20 bytes give 2 files and a size of 30.
  for (const auto& [name, child] : node.dict) {
    if (child.kind != Kind::dict) continue;
    if (name.empty()) {
      ++torrent.files;
      torrent.size += length_of(child);
    } else {
      count_tree(child, torrent);
    }
  }
}

}  // namespace

std::expected<Torrent, std::string> torrent_from_bytes(std::string_view bytes) {
  auto root = bdecode(bytes);
  // bdecode's error text follows the prefix, as in "not a torrent file: bencode: ...".
  if (!root) return not_torrent(root.error());
  const Bvalue* info = root->find("info");
  if (!info || info->kind != Kind::dict) return not_torrent("no info dictionary");
  const Bvalue* name = info->find("name");
  if (!name || name->kind != Kind::text) return not_torrent("the info dictionary has no name");

  Torrent torrent;
  torrent.name = name->text;
  // Files are counted from the first layout present, in this order: a v1 files list, a single
  // length, then a v2 file tree. A hybrid has both a length and a file tree, so its length is what
  // counts.
  const Bvalue* files = info->find("files");
  const Bvalue* tree = info->find("file tree");
  if (files && files->kind == Kind::list) {
    for (const auto& file : files->list) {
      const Bvalue* attr = file.find("attr");
      // An attr text holding 'p' marks a padding file, which counts toward neither files nor size.
      // In the second test case the 100 and 50 byte files make 150, and the 16284 byte padding
      // file is left out.
      if (attr && attr->kind == Kind::text && attr->text.find('p') != std::string_view::npos) continue;
      ++torrent.files;
      torrent.size += length_of(file);
    }
  } else if (info->find("length")) {
    torrent.files = 1;
    torrent.size = length_of(*info);
  } else if (tree && tree->kind == Kind::dict) {
    count_tree(*tree, torrent);
  } else {
    return not_torrent("the info dictionary names no files");
  }

  // Both hashes are taken over the same encoded info dictionary, so a hybrid gets both. For v1, a
  // pieces member of any kind is enough.
  if (info->find("pieces")) torrent.v1 = sha1_hex(info->encoded);
  const Bvalue* version = info->find("meta version");
  if (version && version->kind == Kind::integer && version->integer == 2)
    torrent.v2 = sha256_hex(info->encoded);
  if (torrent.v1.empty() && torrent.v2.empty()) return not_torrent("neither v1 pieces nor meta version 2");
  return torrent;
}

std::expected<Torrent, std::string> read_torrent(const std::string& path) {
  // Every read failure is reported as "could not read <path>: " followed by the reason.
  const auto cannot = [&](const std::string& why) {
    return std::unexpected("could not read " + path + ": " + why);
  };
  // The read runs on the engine's one thread: a named pipe or a device there would stop it for good.
  auto file = platform::open_document(path);
  // file_error_text gives texts such as "not a regular file but a named pipe", or the system's
  // message with its error number, as the tests expect.
  if (!file) return cannot(platform::file_error_text(file.error()));
  std::string bytes;
  // read_all refuses bytes past kMaxTorrentBytes. EFBIG gets its own message naming the limit,
  // 16777216, and any other error number gets the system's text.
  if (auto read = platform::read_all(file->get(), bytes, kMaxTorrentBytes); !read)
    return cannot(read.error() == EFBIG ? "the file runs past " + std::to_string(kMaxTorrentBytes) +
                                              " bytes, more than a torrent file is read to"
                                        : platform::os_error_text(read.error()));
  // The bytes read are decoded like any torrent held in memory, so the same errors come back.
  return torrent_from_bytes(bytes);
}

}  // namespace standin
