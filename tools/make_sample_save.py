#!/usr/bin/env python3
"""Writes a sample save file: 400,025 bytes, 12345 in money at the money offset of
tests/support/SaveFacts.h, and every other byte a recognisable pattern.

Usage: tools/make_sample_save.py OUTPUT_FILE
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import savefacts  # noqa: E402

savefacts.make_save(sys.argv[1], 12345)
