"""End-to-end harness: runs the real shell under a virtual display against
fixture sites on loopback, in a throw-away HOME, and reads back what it did."""
