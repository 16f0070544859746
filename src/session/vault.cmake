target_sources(tamzo_session PRIVATE
  vault/keychain.cpp
  vault/profile_file.cpp
  vault/vault.cpp)
