halvern_fuzz_folder(peer-link DEPS halvern_peer_link halvern_peer_link_relay)
# OpenSSL reads the same certificates as a second opinion.
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(TlsIdentityFuzz PRIVATE OpenSSL::Crypto)
halvern_fuzz_seeds(peer-link DEPS halvern_peer_link halvern_peer_link_relay)
