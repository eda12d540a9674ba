# hapld plot's HTML page in Debian's headless Chromium, driven through its DevTools protocol
# (python3-websocket): tooltips, colours against the static picture, zoom, search, saving. It
# fails, saying why, where Chromium cannot start.
add_test(NAME heatmap_page_browser
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/browser/heatmap_page_test.py $<TARGET_FILE:hapld_tool>
          ${CMAKE_CURRENT_BINARY_DIR}/heatmap_page_work)
set_tests_properties(heatmap_page_browser PROPERTIES LABELS browser TIMEOUT 300)
