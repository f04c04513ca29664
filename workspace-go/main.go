// Command app is a small Go web service: an HTML page, a JSON endpoint and a live-reload
// stream for the development preview. It uses only the standard library.
package main

import (
	"context"
	"embed"
	"errors"
	"io/fs"
	"log"
	"net/http"
	"os"
	"os/signal"
	"syscall"
	"time"
)

//go:embed templates static
var assets embed.FS

func main() {
	port := os.Getenv("PORT")
	if port == "" {
		port = "8080"
	}

	pages, err := loadPages(assets)
	if err != nil {
		log.Fatalf("templates: %v", err)
	}
	static, err := fs.Sub(assets, "static")
	if err != nil {
		log.Fatalf("static files: %v", err)
	}

	// Stop cleanly on Ctrl-C or when the platform asks. Shutdown does not cancel running
	// requests, so the open reload streams watch the same signal.
	ctx, stop := signal.NotifyContext(context.Background(), os.Interrupt, syscall.SIGTERM)
	defer stop()

	mux := http.NewServeMux()
	mux.Handle("/static/", http.StripPrefix("/static/", http.FileServer(http.FS(static))))
	mux.Handle("/_reload", newReloader(ctx.Done()))
	mux.HandleFunc("/api/health", handleHealth)
	mux.HandleFunc("/api/hello", handleHello)
	mux.Handle("/", pages.index())

	server := &http.Server{
		Addr:              ":" + port,
		Handler:           logRequests(mux),
		ReadHeaderTimeout: 10 * time.Second,
	}

	go func() {
		<-ctx.Done()
		shutdown, cancel := context.WithTimeout(context.Background(), 5*time.Second)
		defer cancel()
		_ = server.Shutdown(shutdown)
	}()

	log.Printf("listening on http://localhost:%s", port)
	if err := server.ListenAndServe(); err != nil && !errors.Is(err, http.ErrServerClosed) {
		log.Fatal(err)
	}
}
