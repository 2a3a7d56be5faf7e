corvenna_fuzzer(vault_header_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/vault_header_fuzzer.cc
                LIBS corvenna_vault_storage corvenna_vault_objects)
