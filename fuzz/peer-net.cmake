halvern_fuzz_folder(peer-net DEPS halvern_peer_net)
