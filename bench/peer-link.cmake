halvern_bench_folder(peer-link DEPS halvern_peer_link halvern_test_support)
# The far side of each measurement runs in a process of its own.
add_dependencies(peer_link_bench peer_link_peer halvern-relay)
target_compile_definitions(peer_link_bench PRIVATE PEER_LINK_PEER="$<TARGET_FILE:peer_link_peer>"
  HALVERN_RELAY_PROGRAM="$<TARGET_FILE:halvern-relay>")
