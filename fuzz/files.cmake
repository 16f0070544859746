# Attachment names and payloads from other users, and the desktop's
# "user-dirs.dirs".
tamzo_fuzzer(attachment_name_fuzzer attachment_name.cpp)
tamzo_fuzzer(attachment_payload_fuzzer attachment_payload.cpp)
tamzo_fuzzer(xdg_user_dirs_fuzzer xdg_user_dirs.cpp)
