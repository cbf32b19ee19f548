// Resource module for the reload tests; it holds resources only.
