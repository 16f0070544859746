# Notification rules, click tracking and the message a notification stands for.
tamzo_test(integrations_notification_tests
  notification_clicks_test.cpp
  notification_target_test.cpp)

# The libnotify backend against a notification server on a private bus.
tamzo_test(integrations_libnotify_tests libnotify_test.cpp)
target_link_libraries(integrations_libnotify_tests PRIVATE tamzo_libnotify tamzo_notification_server)
