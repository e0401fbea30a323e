#pragma once

#include <string>

namespace vantu {

// Salted slow hashes of terminal passwords, the form in which PELMO_User keeps
// them: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" (PBKDF2 with
// HMAC-SHA256, 16-byte random salt, 32-byte hash, lower-case hex). The text
// names the algorithm and its cost, so a later host can raise the cost and
// still read older rows.
//
// Stateless; every function is safe to call from several threads at once.
class PasswordHash {
 public:
  // Cost of one hash: about 5 ms on one core with SHA instructions, so that
  // dozens of terminals checking at once still get a verdict in well under a
  // second on two cores.
  static const unsigned kIterations = 20000;

  enum class Verdict {
    kMismatch,
    kMatch,
    // `stored` held the password in the clear (a row written before passwords
    // were hashed) and it matched: the caller should store Make(password).
    kMatchInClear,
  };

  // A new stored text for `password` with a fresh random salt; empty when the
  // system's random source fails.
  static std::string Make(const std::string& password, unsigned iterations = kIterations);

  // Compares `password` with `stored` in constant time for a given length. A
  // stored text that is not a well-formed hash is taken for a password kept in
  // the clear and compared byte for byte.
  static Verdict Check(const std::string& password, const std::string& stored);

  // Whether `stored` is a well-formed hash text.
  static bool IsHash(const std::string& stored);
};

}  // namespace vantu
