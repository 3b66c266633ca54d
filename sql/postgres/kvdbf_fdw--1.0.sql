/* kvdbf_fdw 1.0: the handler, the option validator and the wrapper. */
\echo Use "CREATE EXTENSION kvdbf_fdw" to load this file. \quit

CREATE FUNCTION kvdbf_fdw_handler()
RETURNS fdw_handler
AS 'MODULE_PATHNAME'
LANGUAGE C STRICT;

CREATE FUNCTION kvdbf_fdw_validator(text[], oid)
RETURNS void
AS 'MODULE_PATHNAME'
LANGUAGE C STRICT;

CREATE FOREIGN DATA WRAPPER kvdbf_fdw
  HANDLER kvdbf_fdw_handler
  VALIDATOR kvdbf_fdw_validator;
