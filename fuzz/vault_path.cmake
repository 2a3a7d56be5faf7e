corvenna_fuzzer(vault_path_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/vault_path_fuzzer.cc
                LIBS corvenna_vault_storage)
