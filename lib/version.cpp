// Version of the package, shared by both programs.
