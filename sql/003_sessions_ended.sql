-- The server keeps sessions in memory; whoever ends one outside it (the command line, an
-- administrator's DELETE, a removed sign-in) tells it through this channel.
CREATE FUNCTION quarn.announce_sessions_ended() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('quarn_sessions_ended', '');
    RETURN NULL;
END
$$;

CREATE TRIGGER sessions_ended AFTER DELETE OR TRUNCATE ON quarn.sessions
    FOR EACH STATEMENT EXECUTE FUNCTION quarn.announce_sessions_ended();
