corvenna_fuzzer(vault_query_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/vault_query_fuzzer.cc
                LIBS corvenna_vault_api)
