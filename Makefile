# The two commands a newcomer needs; each installs what is missing first.
.PHONY: demo test bench fuzz clean

demo:
	bash scripts/demo.sh

test:
	bash scripts/test.sh

bench:
	bash scripts/build.sh native && bash bench/run_bench.sh

# Ten minutes per fuzz target, five for the header walk and the FLAC reader,
# two and a half for the response reader (make test runs a tenth of that).
fuzz:
	bash scripts/setup.sh && bash scripts/fuzz.sh 600

clean:
	rm -rf build build-asan build-tsan build-win build-fuzz
