// Placeholder until the local-regression subsystem lands.
