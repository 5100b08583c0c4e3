target_link_libraries(unit_url PRIVATE nlohmann_json::nlohmann_json ICU::uc)
