# The proxy engine library (no Qt) and its headless runner.
add_library(halden_engine STATIC
  lib/lib.cpp lib/lib.h
  net/peer_filter.cpp net/peer_filter.h
  net/http_server.cpp net/http_server.h
  net/accept.cpp net/accept.h net/connection_cap.cpp net/connection_cap.h net/conn_deadline.h net/deadline.h net/spawn.h net/sockets.h
  net/url_impl.cpp
  net/prom_text.cpp net/prom_text.h
  Proxy/Engine.cpp Proxy/Engine.h
  Proxy/Auth.cpp Proxy/Auth.h
  Proxy/Api.cpp Proxy/Api.h
  Proxy/ApiKey.cpp Proxy/ApiKey.h
  Proxy/Center.cpp Proxy/Center.h
  Proxy/Handler.cpp
  Proxy/Metrics.cpp Proxy/Metrics.h
  Proxy/HttpClient.cpp
  Proxy/OpenApi.cpp Proxy/OpenApi.h
  sps/utils/socks5_client.cpp sps/utils/socks5_client.h
  sps/utils/util.cpp sps/utils/util.h
  sps/utils/socks5.cpp sps/utils/socks5.h
  sps/utils/functionsV2.cpp sps/utils/functionsV2.h
  sps/http/structs.cpp sps/http/structs.h
  main.cpp include/halden/x5go.h)
target_include_directories(halden_engine PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(halden_engine PUBLIC haldencodec Boost::headers nlohmann_json::nlohmann_json
                      CURL::libcurl OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_compile_definitions(halden_engine PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_URL_NO_LIB)
set_target_properties(halden_engine PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The runner's ports file (parsing and comparing) and its replacement limits
# (--heal); their tests link it too.
add_library(halden_ports STATIC runner/ports_file.cpp runner/ports_file.h
  runner/replacement_budget.cpp runner/replacement_budget.h)
target_include_directories(halden_ports PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

add_executable(haldenengine runner/haldenengine.cpp runner/port_keeper.cpp runner/port_keeper.h
  runner/control_api.cpp runner/control_api.h runner/healer.cpp runner/healer.h)
target_link_libraries(haldenengine PRIVATE halden_engine halden_ports)
