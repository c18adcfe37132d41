halvern_fuzz_folder(peer-link DEPS halvern_peer_link)
