# The token check (with the token-pair reader) and the keychain content reader.
tamzo_fuzzer(session_token_fuzzer session_token.cpp)
tamzo_fuzzer(session_stored_fuzzer session_stored.cpp)
