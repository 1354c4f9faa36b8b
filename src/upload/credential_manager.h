#pragma once
// The credential manager over the system credential store. Its lock serialises every
// credential and settings operation.

#include <mutex>

namespace kestrova::upload {

class CredentialManager {
 public:
  CredentialManager() = default;
  std::mutex& lock() { return lock_; }

 private:
  std::mutex lock_;
};

}  // namespace kestrova::upload
