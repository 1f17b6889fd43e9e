"""Agent-compliance kernel: the native module lives in ozra._core."""
