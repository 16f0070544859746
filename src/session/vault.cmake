target_sources(tamzo_core PRIVATE
  vault/keychain.cpp
  vault/profile_file.cpp
  vault/vault.cpp)
