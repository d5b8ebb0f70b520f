# Shortcuts for the scripts in scripts/, which install what is missing on their own.
.PHONY: demo test test-sanitize clean
demo:
	scripts/demo.sh
test:
	scripts/test.sh
test-sanitize:
	scripts/test.sh sanitize
clean:
	rm -rf build build-test build-asan
