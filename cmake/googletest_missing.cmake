# The whole test run when GoogleTest was not found at configure time.
message(FATAL_ERROR
        "GoogleTest is not installed, so no test was built.\n"
        "Install it, then run the test command again:\n"
        "  sudo apt-get install libgtest-dev libgmock-dev")
